/*
 * Recognises the options both executables share and stores their values, one option per call. A
 * flag outside the shared set leaves i alone and returns true with matched false, so the caller
 * can try it as its own or reject it.
 */
#include "app/game_options.h"

#include <charconv>

namespace app {

bool ParseGameOption(const std::vector<std::string>& args, std::size_t& i, GameOptions& options, bool& matched,
                     std::string& error) {
  const std::string& flag = args[i];
  // The last branch below takes any flag not tested before it as --platform, so a flag added here
  // needs its own branch.
  matched =
      flag == "--data-dir" || flag == "--content-dir" || flag == "--seed" || flag == "--db" || flag == "--platform";
  if (!matched) return true;
  if (i + 1 >= args.size()) {
    error = flag + " needs a value";
    return false;
  }
  const std::string& value = args[++i];
  if (flag == "--data-dir") {
    options.dataDir = value;
  } else if (flag == "--content-dir") {
    options.contentDir = value;
  } else if (flag == "--db") {
    options.dbUrl = value;
  } else if (flag == "--seed") {
    std::uint64_t seed = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
    // The whole text must be used up: from "12x" from_chars reads 12 and stops at the x, which is
    // refused. "-1" fails because an unsigned type takes no minus sign, and a number beyond 64
    // bits sets ec.
    if (ec != std::errc() || end != value.data() + value.size()) {
      error = "--seed needs a non-negative integer, not \"" + value + "\"";
      return false;
    }
    options.seed = seed;
  } else {
    platform::RuntimePlatform platform;
    if (!platform::ParseRuntimePlatform(value, platform)) {
      error = "--platform must be android, ios, linux, windows, macos or web, not \"" + value + "\"";
      return false;
    }
    options.platform = platform;
  }
  return true;
}

const char* GameOptionsHelp() {
  return "  --data-dir DIR     the per-app data folder (default $XDG_DATA_HOME/tintaro or ~/.local/share/tintaro)\n"
         "  --content-dir DIR  scenes, sprites and sounds (default the source tree's content/)\n"
         "  --seed N           seed of the random draws, to replay a board\n"
         "  --db URL           the database address (default $TINTARO_DB_URL, else http://127.0.0.1:8765;\n"
         "                     memory: keeps a database inside the process)\n"
         "  --platform NAME    what the platform query answers: android, ios, linux, windows, macos, web\n";
}

}  // namespace app
