// libFuzzer target: any bytes as a scene file, loaded by the engine with every controller class
// registered. A scene that cannot be built must be refused with a message, never crash.

#include "app/game_runtime.h"
#include "platform/engine/engine.h"
#include "platform/engine/headless/headless_backend.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;

// A content folder with the project's sprites and sounds and one scene, the fuzz input.
struct Game {
  Game() {
    content = fs::temp_directory_path() / "tintaro-scene-fuzz";
    fs::create_directories(content / "scenes");
    for (const char* folder : {"sprites", "sounds", "ads", "icons"}) {
      std::error_code ignored;
      fs::create_directory_symlink(fs::path(TINTARO_CONTENT_DIR) / folder, content / folder, ignored);
    }
    app::GameOptions options;
    options.dataDir = content / "data";
    options.contentDir = content;
    options.dbUrl = "memory:";
    runtime = std::make_unique<app::GameRuntime>(options, backend);
  }
  fs::path content;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Game game;
  {
    std::ofstream out(game.content / "scenes" / "fuzz.json", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  if (!game.runtime->engine().LoadSceneNow("fuzz", error) && error.empty()) std::abort();
  if (!error.empty()) return 0;
  game.runtime->engine().RunFrame(1.0f / 60);
  return 0;
}
