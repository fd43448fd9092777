// libFuzzer target: any bytes as a scene file, loaded by the game's engine with every controller
// class of the game registered. A scene that loads runs one frame; one that cannot be built is
// refused with a message and leaves the active scene as it was.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_game.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzGame& game = fuzzing::Game();
  platform::Engine& engine = game.runtime.engine();
  {
    std::ofstream file(game.scenesDir / "fuzz.json", std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string before = engine.ActiveSceneName();
  std::string error;
  if (engine.LoadSceneNow("fuzz", error))
    engine.RunFrame(1.0f / 60);
  else if (error.empty() || engine.ActiveSceneName() != before)
    std::abort();
  engine.log().TakeNew();
  return 0;
}
