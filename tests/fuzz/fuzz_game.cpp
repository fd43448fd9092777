/*
 * Builds the game from function-local statics on the first call and hands the same object to later
 * callers, so state left by one input is still there for the next.
 */
#include "fuzz/fuzz_game.h"

#include "support/temp_dir.h"

namespace fuzzing {

namespace {

// The root must not hold these links yet, since create_directory_symlink throws when the name is
// taken.
app::GameOptions Options(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path content = TINTARO_CONTENT_DIR;
  app::GameOptions options;
  options.dataDir = root / "data";
  options.contentDir = root / "content";
  options.seed = 1;
  options.dbUrl = "memory:";
  fs::create_directories(options.dataDir);
  fs::create_directories(options.contentDir / "scenes");
  // These folders are linked, but the scenes below are copied, so a scene written over them does
  // not reach the project's own files.
  for (const char* folder : {"sprites", "sounds", "ads", "icons", "db"})
    fs::create_directory_symlink(content / folder, options.contentDir / folder);
  for (const auto& scene : fs::directory_iterator(content / "scenes"))
    fs::copy_file(scene.path(), options.contentDir / "scenes" / scene.path().filename());
  return options;
}

}  // namespace

FuzzGame& Game() {
  // Made first so that it goes last, after the game that keeps files in it.
  static const testing_support::TempDir root;
  static const app::GameOptions options = Options(root.path());
  static platform::HeadlessBackend backend;
  static app::GameRuntime runtime(options, backend);
  static FuzzGame game{options.contentDir / "scenes", backend, runtime};
  return game;
}

}  // namespace fuzzing
