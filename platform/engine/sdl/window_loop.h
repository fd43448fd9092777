#pragma once
// The window's frame loop: events, one engine frame per display refresh, and nothing at all
// while the window is in the background.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/input.h"

namespace platform {

class Engine;
class SdlBackend;

struct WindowLoopOptions {
  // Stop after this many frames (0: run until the window is closed).
  long frames = 0;
  // With `frames`, a PNG of the window as the last frame drew it.
  std::optional<std::filesystem::path> screenshot;
  // Write frame timings to standard error at the end: time to the first frame, CPU time per frame.
  bool frameStats = false;
  // When the program began (main's first line), for the time to the first frame; the loop's own
  // start when unset.
  std::optional<std::chrono::steady_clock::time_point> startedAt;
  // Stop after this many seconds of real time (0: no limit).
  double seconds = 0;
  // Keys pressed as if by a player, each at its time in seconds after the first frame, in order:
  // a scripted session for measurements.
  std::vector<std::pair<double, Key>> script;
};

// A script of "SECONDS KEY" lines (keys by their driver names; '#' starts a comment). False,
// with the line and what is wrong in `error`, for a line that is neither.
bool ParseKeyScript(const std::string& text, std::vector<std::pair<double, Key>>& script, std::string& error);

// Runs frames until the window is closed or `frames` have run. Frame durations are the real time
// between frames, capped at a third of a second so that a stall does not leap the game clock.
// Returns the process exit status: 0, or 1 when the screenshot could not be written.
int RunWindowLoop(Engine& engine, SdlBackend& backend, const WindowLoopOptions& options);

}  // namespace platform
