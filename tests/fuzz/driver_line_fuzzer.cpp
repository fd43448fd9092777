// libFuzzer target: any bytes as driver command lines (up to 8 per input), handled by a driver
// over the headless game. Every line gets exactly one answer, a JSON object with "ok". The frames
// a wait or a database read asks for run without real time passing between them, and commands
// of more than 10 frames are left out, so that an input takes milliseconds of work, not sleep.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/driver/driver.h"
#include "fuzz/fuzz_game.h"

namespace {

using nlohmann::json;

class ImmediatePacer : public app::FramePacer {
 public:
  explicit ImmediatePacer(platform::Engine& engine) : engine_(engine) {}
  void RunUntil(std::function<bool()> holds, int framesMax, float dt,
                std::function<void(int frames, bool held)> done) override {
    int frames = 0;
    bool held = holds();
    for (; !held && frames < framesMax; ++frames, held = holds()) engine_.RunFrame(dt);
    done(frames, held);
  }

 private:
  platform::Engine& engine_;
};

// More than 10 frames, or a wait not bounded to 10.
bool TooSlow(const std::string& line) {
  const json command = json::parse(line, nullptr, false);
  if (!command.is_object()) return false;
  auto number = [&](const char* key, double fallback) {
    auto it = command.find(key);
    return it != command.end() && it->is_number() ? it->get<double>() : fallback;
  };
  if (number("frames", 0) > 10 || number("frames_max", 0) > 10) return true;
  return command.value("op", json()) == "wait" && number("frames_max", 600) > 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzGame& game = fuzzing::Game();
  static app::DriverBackendOf<platform::HeadlessBackend> backend(game.backend);
  static ImmediatePacer pacer(game.runtime.engine());
  static app::Driver driver(game.runtime.engine(), backend, pacer);
  std::istringstream lines(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  for (int count = 0; count < 8 && std::getline(lines, line); ++count) {
    if (TooSlow(line)) continue;
    int answers = 0;
    driver.HandleLine(line, [&answers](const std::string& answer) {
      const json reply = json::parse(answer, nullptr, false);
      if (!reply.is_object() || !reply.contains("ok")) std::abort();
      ++answers;
    });
    if (answers != 1) std::abort();
  }
  game.runtime.engine().log().TakeNew();
  return 0;
}
