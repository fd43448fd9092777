// One headless frame of a scene with 100 objects and 5 behaviours.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "platform/engine/headless/headless_backend.h"

namespace {

// Measures RunFrame on a headless engine, with a scene written to a temporary folder as JSON and
// loaded by name. Five Spinners move the objects they sit on, and each casts a ray while a touch
// is down; a touch is queued before every frame, so the rays are part of the cost. The class must
// be registered under the name the scene gives before the scene loads.
class Spinner : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "Spinner"; }
  void Update() override {
    auto& t = gameObject().transform;
    t.localPosition.x += engine().deltaTime();
    if (engine().input().touchCount() > 0) engine().Raycast({0, 0});
  }
};

void HeadlessFrame(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "tintaro-frame-bench";
  std::filesystem::create_directories(dir / "content" / "scenes");
  nlohmann::json scene = {{"objects", nlohmann::json::array()}, {"controllers", nlohmann::json::array()}};
  // Every tenth object is a root and the nine after it are its children: o37 gets the parent o30.
  // Odd numbers get a collider, 50 in all.
  for (int i = 0; i < 100; ++i) {
    nlohmann::json object = {{"name", "o" + std::to_string(i)}, {"position", {i * 0.05, 0, 0}}};
    if (i % 10 != 0) object["parent"] = "o" + std::to_string(i - i % 10);
    if (i % 2) object["collider"] = {{"size", {1, 1}}};
    scene["objects"].push_back(object);
  }
  for (int i = 0; i < 5; ++i)
    scene["controllers"].push_back({{"class", "Spinner"}, {"object", "o" + std::to_string(i * 10)}});
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // engine reads it.
  std::ofstream(dir / "content" / "scenes" / "bench.json") << scene.dump();

  platform::HeadlessBackend backend;
  platform::ControllerRegistry registry;
  registry.Add<Spinner>("Spinner");
  platform::EngineOptions options{dir / "content", dir / "data", 1};
  platform::Engine engine(options, backend, registry);
  std::string error;
  if (!engine.LoadSceneNow("bench", error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    backend.QueueFrame({{{0, {540, 960}, platform::TouchPhase::Began}}, false});
    engine.RunFrame(1.0f / 60);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(HeadlessFrame);

}  // namespace

BENCHMARK_MAIN();
