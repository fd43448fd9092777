// tintaro: the game in a desktop window.

#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/game_runtime.h"
#include "menus/how_to_play.h"
#include "platform/engine/sdl/sdl_backend.h"
#include "platform/engine/sdl/window_loop.h"
#include "platform/engine/sdl/window_placement.h"
#include "platform/prefs/data_folder.h"

namespace {

// Turns the command line into a WindowCommand, opens an SDL window from it and runs the game there
// until the window loop ends. Each argument is offered to the game's own options first and to the
// window's second, and a bad one ends the program before a window opens. The saved window
// placement is read before the backend opens and written back after the loop. The exit status is 0
// after help, 2 for a bad command line, 1 when the start fails or an exception arrives, and
// otherwise the loop's own.
constexpr const char* kHomeScene = "homeScene";

// Printed straight after app::GameOptionsHelp() under the same heading, so it starts with an
// option line. The flags are matched by hand in ParseWindowOption, and a new one has to be added
// in both places.
constexpr const char* kHelp =
    "  --scene NAME       the scene to open (default homeScene)\n"
    "  --offline          report no internet connection, whatever the network says\n"
    "  --window WxH       the window's size in screen points (default: as the last run left it, else 9:16,\n"
    "                     80 % of the display height)\n"
    "  --fullscreen       open fullscreen (the last run's choice is kept otherwise)\n"
    "  --frames N         run N frames, then quit\n"
    "  --screenshot FILE  with --frames, write a PNG of the window as the last frame drew it\n"
    "  --renderer NAME    software or accelerated (default: the graphics card when there is one)\n"
    "  --seconds N        quit after N seconds\n"
    "  --script FILE      press keys at set times: lines of \"SECONDS KEY\" (keys as the driver names them)\n"
    "  --frame-stats      at the end, write the time to the first frame and the CPU time per frame to stderr\n"
    "\n"
    "Keys: Escape is the phone's back key; F11 or Alt+Enter toggles fullscreen; on the menus Tab and the\n"
    "arrows move the focus ring and Enter presses.\n"
    "Minimising the window pauses the game, as sending a phone app to the background does.\n";

// Accepts a whole string of digits above zero. For "12x" from_chars stops at the x, so the end
// check refuses it; empty, negative and overflowing text fails too. `out` may be changed even on
// failure ("12x" leaves 12 in it), so callers must go by the result.
bool ParseCount(const std::string& text, long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// Splits at the first x: "450x800" gives 450 and 800, while "450x800x2" fails because "800x2" is
// not a count. The outputs are written only once both halves pass.
bool ParseSize(const std::string& text, int& width, int& height) {
  auto x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ParseCount(text.substr(0, x), w) || !ParseCount(text.substr(x + 1), h)) return false;
  // The bound also keeps the casts from long to int below lossless.
  if (w > 16384 || h > 16384) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// What the command line asks of the window.
struct WindowCommand {
  app::GameOptions game;
  platform::WindowOptions window;
  platform::WindowLoopOptions loop;
  std::string scene = kHomeScene;
};

// Bad comes with the error text filled in; NotMine leaves the message to the caller.
enum class Parsed { NotMine, Taken, Bad };

// The window's own options: `flag` at args[i] with its value, if it takes one.
Parsed ParseWindowOption(const std::vector<std::string>& args, std::size_t& i, WindowCommand& command,
                         std::string& error) {
  const std::string& flag = args[i];
  if (flag == "--offline") {
    command.window.offline = true;
    return Parsed::Taken;
  }
  if (flag == "--frame-stats") {
    command.loop.frameStats = true;
    return Parsed::Taken;
  }
  if (flag == "--fullscreen") {
    command.window.fullscreen = true;
    return Parsed::Taken;
  }
  // Flags that take a value share the missing-value check below. A new one needs a place in this
  // list and a branch of its own, since the last branch reads whatever is left as a --window size.
  if (flag != "--scene" && flag != "--window" && flag != "--frames" && flag != "--screenshot" && flag != "--renderer" &&
      flag != "--script" && flag != "--seconds")
    return Parsed::NotMine;
  if (i + 1 >= args.size()) {
    error = flag + " needs a value (see --help)";
    return Parsed::Bad;
  }
  // Steps onto the value, so that the caller's ++i lands on the next flag: with "--frames 10" at 0
  // and 1, the loop goes on at 2.
  const std::string& value = args[++i];
  if (flag == "--scene") {
    command.scene = value;
  } else if (flag == "--screenshot") {
    command.loop.screenshot = value;
  } else if (flag == "--script") {
    std::ifstream in(value);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened fails `in`. An empty file sets the fail bit on `text` instead,
    // so it still reaches ParseKeyScript, as empty text.
    if (!in)
      error = "--script: " + value + " cannot be read";
    else if (!platform::ParseKeyScript(text.str(), command.loop.script, error))
      error = "--script " + value + ": " + error;
  } else if (flag == "--seconds") {
    long seconds = 0;
    if (!ParseCount(value, seconds)) error = "--seconds needs a positive whole number, not \"" + value + "\"";
    command.loop.seconds = static_cast<double>(seconds);
  } else if (flag == "--frames") {
    if (!ParseCount(value, command.loop.frames))
      error = "--frames needs a positive whole number, not \"" + value + "\"";
  } else if (flag == "--renderer") {
    if (value != "software" && value != "accelerated")
      error = "--renderer must be software or accelerated, not \"" + value + "\"";
    // A wrong name falls to Accelerated here, but `error` is already set, so the program exits
    // before the choice is used.
    command.window.renderer =
        value == "software" ? platform::RendererChoice::Software : platform::RendererChoice::Accelerated;
  } else if (!ParseSize(value, command.window.width, command.window.height)) {
    error = "--window needs a size such as 450x800, not \"" + value + "\"";
  }
  // The branches report failure only through `error`, so it must be empty on entry;
  // ParseCommandLine passes a fresh string for each argument.
  return error.empty() ? Parsed::Taken : Parsed::Bad;
}

// Reads the command line into `command`. Returns the exit status when the program is done
// already (0 after --help, 2 after a bad option), nothing when the game is to run.
std::optional<int> ParseCommandLine(const std::vector<std::string>& args, WindowCommand& command) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string flag = args[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << "usage: tintaro [options]\n\nOptions:\n" << app::GameOptionsHelp() << kHelp;
      return 0;
    }
    bool matched = false;
    std::string error;
    // False means a game option with a bad value. An argument that is no game option comes back
    // true with `matched` false and goes on to the window's parser.
    if (!app::ParseGameOption(args, i, command.game, matched, error)) {
      std::cerr << "tintaro: " << error << " (see --help)\n";
      return 2;
    }
    if (matched) continue;
    switch (ParseWindowOption(args, i, command, error)) {
      case Parsed::Taken:
        continue;
      case Parsed::Bad:
        std::cerr << "tintaro: " << error << "\n";
        return 2;
      case Parsed::NotMine:
        std::cerr << "tintaro: unknown option " << flag << " (see --help)\n";
        return 2;
    }
  }
  // Checked after the whole line is read, so the two options may come in either order. ParseCount
  // refuses 0, so 0 here means no --frames was given.
  if (command.loop.screenshot && command.loop.frames == 0) {
    std::cerr << "tintaro: --screenshot needs --frames N to say after which frame\n";
    return 2;
  }
  return std::nullopt;
}

// Opens the window, starts the game in it at the chosen scene and runs its frames.
int RunGame(WindowCommand& command) {
  std::string error;
  // The window opens as it was left: the data folder keeps its size, place and fullscreen.
  const std::filesystem::path dataDir =
      command.game.dataDir.empty() ? platform::DefaultDataFolder() : command.game.dataDir;
  const std::filesystem::path placementFile = platform::WindowPlacementPath(dataDir);
  // Has to come before Open, which gets the placement as part of command.window.
  command.window.placement = platform::LoadWindowPlacement(placementFile);
  auto backend = platform::SdlBackend::Open(command.window, error);
  if (!backend) {
    std::cerr << "tintaro: " << error << "\n";
    return 1;
  }
  // The backend is declared outside the try block and the runtime inside it, so the engine is
  // destroyed before the backend it refers to, also when an exception leaves the block.
  try {
    app::GameRuntime runtime(command.game, *backend);
    platform::Engine& engine = runtime.engine();
    engine.log().EchoToStderr(true);
    // A new player in the window meets the short lesson on the home scene; the driver leaves it out.
    engine.settings().Set(menus::kFirstStartHelpSetting, "1");
    backend->Attach(engine);
    if (!engine.LoadSceneNow(command.scene, error)) {
      std::cerr << "tintaro: " << error << "\n";
      return 1;
    }
    int status = platform::RunWindowLoop(engine, *backend, command.loop);
    // Reached only when the loop has returned, so a failed start leaves the saved placement as it
    // was. A failed save is reported but does not change the exit status.
    if (!platform::SaveWindowPlacement(placementFile, backend->placement(), error))
      std::cerr << "tintaro: the window's size and place are not kept: " << error << "\n";
    return status;
  } catch (const std::exception& e) {
    std::cerr << "tintaro: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  WindowCommand command;
  // Taken before parsing, so that times counted from it include opening the window and loading the
  // scene.
  command.loop.startedAt = std::chrono::steady_clock::now();
  if (std::optional<int> done = ParseCommandLine({argv + 1, argv + argc}, command)) return *done;
  return RunGame(command);
}
