// libFuzzer target: any bytes as the progress file. The reader may take only the exact stream the
// writer makes for a level, so whatever it takes must equal that stream byte for byte. The bytes
// are then loaded as a file: a level 0 to 29 is played from it and the file is left alone;
// anything else is set aside whole, the level is restored from the preferences and written back
// as a good file.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/engine/log.h"
#include "platform/prefs/preferences.h"
#include "puzzle/levels.h"
#include "puzzle/progress_file.h"
#include "support/temp_dir.h"
#include "words/preference_keys.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStoredLevel = 7;

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Folder {
  Folder() : prefs(dir.path() / "prefs.json", [](const std::string&) {}) {
    prefs.SetInt(words::keys::kLevel, kStoredLevel);
  }
  testing_support::TempDir dir;
  platform::Preferences prefs;
  fs::path file = dir.path() / "Tintaro.dat";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto level = puzzle::ParseProgressStream(bytes);
  if (level && puzzle::ProgressStream(*level) != bytes) std::abort();

  static Folder folder;
  {
    std::ofstream out(folder.file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  platform::Log log;
  const int loaded = puzzle::LoadProgress(folder.file, folder.prefs, log);
  const bool good = level && puzzle::IsLevel(*level);
  if (loaded != (good ? *level : kStoredLevel)) std::abort();
  if (Contents(folder.file) != (good ? bytes : puzzle::ProgressStream(kStoredLevel))) std::abort();

  int aside = 0;
  for (const auto& entry : fs::directory_iterator(folder.dir.path())) {
    if (entry.path().filename().string().rfind("Tintaro.dat.damaged-", 0) != 0) continue;
    if (Contents(entry.path()) != bytes) std::abort();
    fs::remove(entry.path());
    ++aside;
  }
  if (aside != (good ? 0 : 1) || log.Contains("damaged") == good) std::abort();
  return 0;
}
