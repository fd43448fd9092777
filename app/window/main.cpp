// tintaro: the game in a desktop window.

#include <charconv>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "app/game_runtime.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/sdl/window_loop.h"

namespace {

constexpr const char* kHomeScene = "homeScene";

constexpr const char* kHelp =
    "  --scene NAME       the scene to open (default homeScene)\n"
    "  --offline          report no internet connection, whatever the network says\n"
    "  --window WxH       the window's size in screen points (default 9:16, 80 % of the display height)\n"
    "  --frames N         run N frames, then quit\n"
    "  --screenshot FILE  with --frames, write a PNG of the window as the last frame drew it\n"
    "  --renderer NAME    software or accelerated (default: the graphics card when there is one)\n"
    "  --frame-stats      at the end, write the time to the first frame and the CPU time per frame to stderr\n"
    "\n"
    "Keys: Escape is the phone's back key; F11 or Alt+Enter toggles fullscreen.\n"
    "Minimising the window pauses the game, as sending a phone app to the background does.\n";

bool ParseCount(const std::string& text, long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

bool ParseSize(const std::string& text, int& width, int& height) {
  auto x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ParseCount(text.substr(0, x), w) || !ParseCount(text.substr(x + 1), h)) return false;
  if (w > 16384 || h > 16384) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> args(argv + 1, argv + argc);
  app::GameOptions options;
  platform::WindowOptions window;
  platform::WindowLoopOptions loop;
  loop.startedAt = started;
  std::string scene = kHomeScene;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << "usage: tintaro [options]\n\nOptions:\n" << app::GameOptionsHelp() << kHelp;
      return 0;
    }
    bool matched = false;
    std::string error;
    if (!app::ParseGameOption(args, i, options, matched, error)) {
      std::cerr << "tintaro: " << error << " (see --help)\n";
      return 2;
    }
    if (matched) continue;
    if (flag == "--offline") {
      window.offline = true;
    } else if (flag == "--frame-stats") {
      loop.frameStats = true;
    } else if (flag == "--scene" || flag == "--window" || flag == "--frames" || flag == "--screenshot" ||
               flag == "--renderer") {
      if (i + 1 >= args.size()) {
        std::cerr << "tintaro: " << flag << " needs a value (see --help)\n";
        return 2;
      }
      const std::string& value = args[++i];
      if (flag == "--scene") {
        scene = value;
      } else if (flag == "--screenshot") {
        loop.screenshot = value;
      } else if (flag == "--frames" && !ParseCount(value, loop.frames)) {
        std::cerr << "tintaro: --frames needs a positive whole number, not \"" << value << "\"\n";
        return 2;
      } else if (flag == "--renderer") {
        if (value != "software" && value != "accelerated") {
          std::cerr << "tintaro: --renderer must be software or accelerated, not \"" << value << "\"\n";
          return 2;
        }
        window.renderer =
            value == "software" ? platform::RendererChoice::Software : platform::RendererChoice::Accelerated;
      } else if (flag == "--window" && !ParseSize(value, window.width, window.height)) {
        std::cerr << "tintaro: --window needs a size such as 450x800, not \"" << value << "\"\n";
        return 2;
      }
    } else {
      std::cerr << "tintaro: unknown option " << flag << " (see --help)\n";
      return 2;
    }
  }
  if (loop.screenshot && loop.frames == 0) {
    std::cerr << "tintaro: --screenshot needs --frames N to say after which frame\n";
    return 2;
  }

  std::string error;
  auto backend = platform::SdlBackend::Open(window, error);
  if (!backend) {
    std::cerr << "tintaro: " << error << "\n";
    return 1;
  }
  try {
    app::GameRuntime runtime(options, *backend);
    platform::Engine& engine = runtime.engine();
    engine.log().EchoToStderr(true);
    backend->Attach(engine);
    if (!engine.LoadSceneNow(scene, error)) {
      std::cerr << "tintaro: " << error << "\n";
      return 1;
    }
    return platform::RunWindowLoop(engine, *backend, loop);
  } catch (const std::exception& e) {
    std::cerr << "tintaro: " << e.what() << "\n";
    return 1;
  }
}
