// tintaro-driver: the game without a window, driven by JSON lines on stdin.

#include <iostream>
#include <string>
#include <vector>

#include "app/driver/driver.h"
#include "app/game_runtime.h"

// Exits with 2 for bad options, 1 for an exception while starting or running, and 0 after help,
// "quit" or the end of input.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  app::GameOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << "usage: tintaro-driver [options]\n\nOptions:\n"
                << app::GameOptionsHelp() << "\n"
                << app::kDriverHelp;
      return 0;
    }
    bool matched = false;
    std::string error;
    // ParseGameOption moves i onto the value it takes, so the loop goes on with the next option.
    if (!app::ParseGameOption(args, i, options, matched, error) || !matched) {
      std::cerr << "tintaro-driver: " << (matched ? error : "unknown option " + args[i]) << " (see --help)\n";
      return 2;
    }
  }
  try {
    platform::HeadlessBackend backend;
    app::GameRuntime runtime(options, backend);
    app::Driver driver(runtime.engine(), backend);
    std::string line;
    while (!driver.quit() && std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // endl flushes, so a program at the other end of a pipe gets each answer before it sends the
      // next line. Blank lines get none.
      std::cout << driver.HandleLine(line) << std::endl;
    }
  } catch (const std::exception& e) {
    std::cerr << "tintaro-driver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
