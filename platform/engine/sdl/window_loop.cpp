#include "platform/engine/sdl/window_loop.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/sdl/sdl_backend.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kMaxFrameSeconds = 1.0f / 3;
// How long an unchanged window sleeps at most between frames. The game's clocks run on frame
// time, so this bounds how late a change that no event announces is drawn (a clock's new second,
// an answer from the database): a twentieth of a second, at a cost far below 1 % of a core.
constexpr std::chrono::milliseconds kIdleWait{50};

double Seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// CPU time of a frame: the main thread's, and the whole process's, which also counts the
// threads of a renderer that rasterises on the CPU.
struct FrameCpu {
  double total = 0, max = 0;
  void Add(double seconds) {
    total += seconds;
    max = std::max(max, seconds);
  }
};

}  // namespace

bool ParseKeyScript(const std::string& text, std::vector<std::pair<double, Key>>& script, std::string& error) {
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    double at = 0;
    std::string name, rest;
    if (!(words >> at)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      error = "line " + std::to_string(number) + ": a time in seconds comes first";
      return false;
    }
    std::optional<Key> key = words >> name ? ParseKeyName(name) : std::nullopt;
    if (!key || words >> rest || at < 0 || (!script.empty() && at < script.back().first)) {
      error = "line " + std::to_string(number) + ": needs \"SECONDS KEY\", times in order, a key such as right or p";
      return false;
    }
    script.emplace_back(at, *key);
  }
  return true;
}

int RunWindowLoop(Engine& engine, SdlBackend& backend, const WindowLoopOptions& options) {
  const auto loopStarted = Clock::now();
  const auto started = options.startedAt.value_or(loopStarted);
  const auto period = std::chrono::duration<double>(1.0 / std::max(backend.refreshRate(), 1));
  auto last = Clock::now();
  long frames = 0;
  FrameCpu thread, process;
  double firstFrameMillis = 0, loopMillis = 0, firstFrameUnix = 0;
  bool wasPaused = false;
  Clock::time_point firstFrameAt = loopStarted;

  std::size_t nextKey = 0;
  while (backend.PumpEvents()) {
    if (frames > 0) {
      double elapsed = std::chrono::duration<double>(Clock::now() - firstFrameAt).count();
      if (options.seconds > 0 && elapsed >= options.seconds) break;
      // A scripted key goes through the window's own events, as a pressed one does.
      for (; nextKey < options.script.size() && options.script[nextKey].first <= elapsed; ++nextKey)
        backend.PushKey(options.script[nextKey].second);
    }
    if (backend.paused()) {
      // In the background no frame runs; the wait ends with the next window event.
      backend.WaitForEvent();
      wasPaused = true;
      continue;
    }
    auto frameStart = Clock::now();
    // Time spent in the background is no frame time: the clock goes on where it stopped.
    float dt = wasPaused || frames == 0 ? static_cast<float>(period.count())
                                        : std::chrono::duration<float>(frameStart - last).count();
    wasPaused = false;
    last = frameStart;
    dt = std::clamp(dt, 0.0f, kMaxFrameSeconds);

    bool lastFrame = options.frames > 0 && frames + 1 >= options.frames;
    if (lastFrame && options.screenshot) backend.RequestScreenshot(*options.screenshot);
    double threadStart = Seconds(CLOCK_THREAD_CPUTIME_ID), processStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    engine.RunFrame(dt);
    double threadCpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    double processCpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    ++frames;
    if (frames == 1) {
      firstFrameAt = Clock::now();
      firstFrameMillis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      loopMillis = std::chrono::duration<double, std::milli>(Clock::now() - loopStarted).count();
      firstFrameUnix = Seconds(CLOCK_REALTIME);
      backend.FinishStart();
    } else {
      // The first frame loads textures and fonts; the steady cost is that of the frames after it.
      thread.Add(threadCpu);
      process.Add(processCpu);
    }
    if (lastFrame) break;

    if (!backend.framePresented()) {
      // Nothing moved: the window sleeps until an event comes or the next frame is due for the
      // game's clocks (a countdown's second, a search's end), and then draws nothing again.
      backend.WaitForEvent(kIdleWait);
      continue;
    }
    // With vsync the present already waited for the display; without it (a virtual display,
    // a driver that ignores it) sleep away the rest of the refresh instead of spinning.
    auto spent = Clock::now() - frameStart;
    if (spent < period) std::this_thread::sleep_for(period - spent);
  }

  if (options.frameStats) {
    WindowPlacement placement = backend.placement();
    // One line of name=value pairs, for bench/window to read; times in milliseconds.
    double steady = static_cast<double>(std::max(frames - 1, 1L));
    std::fprintf(stderr,
                 "frame-stats: renderer=%s frames=%ld presented=%ld main_to_first_frame_ms=%.1f "
                 "loop_to_first_frame_ms=%.1f first_frame_unix=%.6f "
                 "thread_cpu_mean_ms=%.3f thread_cpu_max_ms=%.3f process_cpu_mean_ms=%.3f process_cpu_max_ms=%.3f "
                 "window=%dx%d+%d+%d fullscreen=%d\n",
                 backend.rendererName().c_str(), frames, backend.presentedFrames(), firstFrameMillis, loopMillis,
                 firstFrameUnix, thread.total * 1000 / steady, thread.max * 1000, process.total * 1000 / steady,
                 process.max * 1000, placement.width, placement.height, placement.x, placement.y,
                 placement.fullscreen ? 1 : 0);
  }
  if (options.screenshot && !backend.screenshotError().empty()) {
    std::fprintf(stderr, "tintaro: %s\n", backend.screenshotError().c_str());
    return 1;
  }
  return 0;
}

}  // namespace platform
