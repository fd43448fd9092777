#include "platform/engine/sdl/window_loop.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/sdl/sdl_backend.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kMaxFrameSeconds = 1.0f / 3;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int RunWindowLoop(Engine& engine, SdlBackend& backend, const WindowLoopOptions& options) {
  const auto started = Clock::now();
  const auto period = std::chrono::duration<double>(1.0 / std::max(backend.refreshRate(), 1));
  auto last = Clock::now();
  long frames = 0;
  double cpuTotal = 0, cpuMax = 0;
  double firstFrameMillis = 0;
  bool wasPaused = false;

  while (backend.PumpEvents()) {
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
    double cpuStart = ThreadCpuSeconds();
    engine.RunFrame(dt);
    double cpu = ThreadCpuSeconds() - cpuStart;
    ++frames;
    if (frames == 1) firstFrameMillis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // The first frame loads textures and fonts; the steady cost is that of the frames after it.
    if (frames > 1) {
      cpuTotal += cpu;
      cpuMax = std::max(cpuMax, cpu);
    }
    if (lastFrame) break;

    // With vsync the present already waited for the display; without it (a virtual display,
    // a driver that ignores it) sleep away the rest of the refresh instead of spinning.
    auto spent = Clock::now() - frameStart;
    if (spent < period) std::this_thread::sleep_for(period - spent);
  }

  if (options.frameStats) {
    long steady = std::max(frames - 1, 1L);
    std::fprintf(stderr, "frames: %ld; first frame %.1f ms after the loop began; frame CPU mean %.3f ms, max %.3f ms\n",
                 frames, firstFrameMillis, cpuTotal * 1000 / steady, cpuMax * 1000);
  }
  if (options.screenshot && !backend.screenshotError().empty()) {
    std::fprintf(stderr, "tintaro: %s\n", backend.screenshotError().c_str());
    return 1;
  }
  return 0;
}

}  // namespace platform
