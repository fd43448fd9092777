/*
 * Reads JSON arrays of fixed length into vectors and colours. Length and elements are checked
 * before the first conversion, and `out` is then assigned in one step.
 */
#include "platform/engine/json_shapes.h"

#include <cstdint>

namespace platform {

namespace {

// The length must match exactly: [1, 2, 3] is refused as a Vector2, not cut short.
bool AllNumbers(const nlohmann::json& v, std::size_t count) {
  if (!v.is_array() || v.size() != count) return false;
  for (const auto& item : v)
    if (!item.is_number()) return false;
  return true;
}

}  // namespace

bool Vector2FromJson(const nlohmann::json& v, Vector2& out) {
  if (!AllNumbers(v, 2)) return false;
  out = {v[0].get<float>(), v[1].get<float>()};
  return true;
}

bool Vector3FromJson(const nlohmann::json& v, Vector3& out) {
  if (!AllNumbers(v, 3)) return false;
  out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
  return true;
}

bool ColorFromJson(const nlohmann::json& v, Color32& out) {
  // A component written as 1.0 is refused too, since the parser stores it as a floating-point
  // number.
  if (!v.is_array() || v.size() != 4) return false;
  // Compared as 64-bit integers: a narrower read would wrap 256 or 2^32 + 5 into the range.
  for (const auto& item : v)
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255) return false;
  out = {v[0].get<std::uint8_t>(), v[1].get<std::uint8_t>(), v[2].get<std::uint8_t>(), v[3].get<std::uint8_t>()};
  return true;
}

}  // namespace platform
