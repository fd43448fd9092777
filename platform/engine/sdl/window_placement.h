#pragma once
// WindowPlacement: where the game window was and how large, and whether it was fullscreen, kept
// in "window.json" in the data folder so that the next start opens it the same way. Written by
// new file and rename; a file that cannot be read is ignored (the window opens at its default
// place) and replaced at the next save. No SDL here: the rules alone, for tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct WindowPlacement {
  // The windowed size and position in screen points (the size fullscreen returns to).
  int x = 0, y = 0, width = 0, height = 0;
  bool fullscreen = false;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

std::filesystem::path WindowPlacementPath(const std::filesystem::path& dataDir);

// The placement kept in `file`; nothing when there is none, or it is damaged or nonsensical (a
// size below 100 or above 16384 points).
std::optional<WindowPlacement> LoadWindowPlacement(const std::filesystem::path& file);
// Keeps the placement; false, with the reason in `error`, when the file cannot be written.
bool SaveWindowPlacement(const std::filesystem::path& file, const WindowPlacement& placement, std::string& error);

// True when enough of the window's top edge lies on one of the displays to take hold of it (100
// points across, 40 down): a place on a display since unplugged is not.
bool IsOnADisplay(const WindowPlacement& placement, const std::vector<ScreenRect>& displays);

}  // namespace platform
