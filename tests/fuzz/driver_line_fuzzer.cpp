// libFuzzer target: any bytes as driver command lines (up to 8 per input), handled by the
// headless driver over the game. Every line gets exactly one answer, a JSON object with "ok".
// Commands that would run many frames or let much real time pass are left out, so that an
// input takes milliseconds and a run measures the parsing, not the clock.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/driver/driver.h"
#include "fuzz/fuzz_game.h"

namespace {

using nlohmann::json;

// More than 10 frames, or a wait that is not bounded to 10 frames of at most a millisecond.
bool TooSlow(const std::string& line) {
  const json command = json::parse(line, nullptr, false);
  if (!command.is_object()) return false;
  auto number = [&](const char* key, double fallback) {
    auto it = command.find(key);
    return it != command.end() && it->is_number() ? it->get<double>() : fallback;
  };
  if (number("frames", 0) > 10 || number("frames_max", 0) > 10) return true;
  return command.value("op", json()) == "wait" && (number("frames_max", 600) > 10 || number("dt", 1) > 0.001);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzGame& game = fuzzing::Game();
  static app::Driver driver(game.runtime.engine(), game.backend);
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
