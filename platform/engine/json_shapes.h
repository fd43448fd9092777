#pragma once
// The JSON shapes a scene file gives vectors and colours in: [x, y], [x, y, z] of numbers, and
// [r, g, b, a] of integers from 0 to 255. Each reader leaves `out` alone and returns false for
// anything else, so a damaged scene is refused instead of read as other values.

#include <nlohmann/json.hpp>

#include "platform/engine/math.h"

namespace platform {

bool Vector2FromJson(const nlohmann::json& v, Vector2& out);
bool Vector3FromJson(const nlohmann::json& v, Vector3& out);
bool ColorFromJson(const nlohmann::json& v, Color32& out);

}  // namespace platform
