#pragma once
// The game as the headless driver runs it, made once per fuzzing process: the in-process
// database, its data in a fresh temporary folder, and a content folder of its own whose sprites,
// sounds, ads and database files are the project's and whose scenes are copies of the project's,
// beside which a target may write scenes of its own.

#include <filesystem>

#include "app/game_runtime.h"
#include "platform/engine/headless/headless_backend.h"

namespace fuzzing {

struct FuzzGame {
  std::filesystem::path scenesDir;
  platform::HeadlessBackend& backend;
  app::GameRuntime& runtime;
};

FuzzGame& Game();

}  // namespace fuzzing
