// libFuzzer target: any text as one line of the headless driver. Besides crashes it checks that
// every line gets exactly one answer, a JSON object with "ok". Lines that would let real time
// pass (waits, long steps) are left out, so that a run measures the parser, not the clock.

#include "app/driver/driver.h"
#include "app/game_runtime.h"
#include "platform/engine/headless/headless_backend.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

struct Game {
  Game() {
    app::GameOptions options;
    options.dataDir = std::filesystem::temp_directory_path() / "tintaro-driver-fuzz";
    options.dbUrl = "memory:";
    options.seed = 1;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
    driver = std::make_unique<app::Driver>(runtime->engine(), backend);
  }
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  std::unique_ptr<app::Driver> driver;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Game game;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::string op = app::Driver::CommandName(line);
  if (op == "wait" || op == "quit" || op == "step" || op == "bridge" || op == "db") return 0;
  const auto answer = nlohmann::json::parse(game.driver->HandleLine(line), nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) std::abort();
  return 0;
}
