/*
 * Turns a placement into a flat JSON object of four integers and a boolean, and back. Loading is
 * all or nothing: one missing, mistyped or out-of-range field rejects the whole file. Whether the
 * place can still be reached is a separate check against the displays the caller passes in.
 */
#include "platform/engine/sdl/window_placement.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "platform/prefs/data_folder.h"

namespace platform {

namespace {

constexpr int kSmallest = 100, kLargest = 16384;
constexpr int kGripWidth = 100, kGripHeight = 40;

}  // namespace

std::filesystem::path WindowPlacementPath(const std::filesystem::path& dataDir) { return dataDir / "window.json"; }

std::optional<WindowPlacement> LoadWindowPlacement(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, malformed or empty text gives a discarded value, which the is_object test
  // refuses.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  WindowPlacement p;
  for (auto [key, field] : {std::pair{"x", &p.x}, {"y", &p.y}, {"width", &p.width}, {"height", &p.height}}) {
    auto it = doc.find(key);
    // One range serves all four fields, so x and y may be negative; the lower limit on sizes
    // follows the loop.
    if (it == doc.end() || !it->is_number_integer() || it->get<long long>() < -kLargest ||
        it->get<long long>() > kLargest)
      return std::nullopt;
    *field = it->get<int>();
  }
  auto full = doc.find("fullscreen");
  if (full == doc.end() || !full->is_boolean()) return std::nullopt;
  p.fullscreen = full->get<bool>();
  if (p.width < kSmallest || p.height < kSmallest) return std::nullopt;
  return p;
}

bool SaveWindowPlacement(const std::filesystem::path& file, const WindowPlacement& p, std::string& error) {
  nlohmann::json doc{{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}, {"fullscreen", p.fullscreen}};
  try {
    WriteFileAtomically(file, doc.dump() + "\n");
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

bool IsOnADisplay(const WindowPlacement& p, const std::vector<ScreenRect>& displays) {
  // Each display is judged alone. On one 1920 wide at x 0, a window at x 1850 and 800 wide has 70
  // points across, too few; a negative result means no overlap.
  for (const ScreenRect& d : displays) {
    // How much of the window's top edge lies over the display, side to side.
    int across = std::min(p.x + p.width, d.x + d.width) - std::max(p.x, d.x);
    bool topOnIt = p.y >= d.y && p.y + kGripHeight <= d.y + d.height;
    if (across >= kGripWidth && topOnIt) return true;
  }
  return false;
}

}  // namespace platform
