#pragma once
// The options both game executables (the window and the headless driver) take.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/backend.h"

namespace app {

struct GameOptions {
  std::filesystem::path dataDir;                      // --data-dir; the user's data folder when empty
  std::filesystem::path contentDir;                   // --content-dir; the built-in content folder when empty
  std::optional<std::uint64_t> seed;                  // --seed
  std::string dbUrl;                                  // --db; TINTARO_DB_URL or the local server when empty
  std::optional<platform::RuntimePlatform> platform;  // --platform
};

// Consumes the option at args[i] (and its value) when it is one of the shared ones, advancing i.
// Returns false and sets `error` for a shared option with a bad or missing value; sets
// `matched` to whether args[i] was a shared option.
bool ParseGameOption(const std::vector<std::string>& args, std::size_t& i, GameOptions& options, bool& matched,
                     std::string& error);

// The help lines for the shared options.
const char* GameOptionsHelp();

}  // namespace app
