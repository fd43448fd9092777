// The single-player scene on the headless engine with the real content: one board set-up of
// level 5 (6 on 6, 72 squares made and placed), fresh and in place, one frame of play with a
// tap on a square, and for comparison the engine's part of a set-up alone.

#include <benchmark/benchmark.h>

#include <chrono>

#include "app/game_runtime.h"
#include "platform/engine/headless/headless_backend.h"
#include "puzzle/game.h"
#include "puzzle/progress_file.h"
#include "support/temp_dir.h"

namespace {

struct Scene {
  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  puzzle::game* game = nullptr;

  explicit Scene(int level) {
    app::GameOptions options;
    options.dataDir = data.path();
    options.seed = 1;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
    puzzle::SaveProgress(puzzle::ProgressFilePath(data.path().string()), level);
    Load();
    engine().RunFrame(1.0f / 60);
  }
  // A fresh instance of the scene, not yet started.
  void Load() {
    std::string error;
    if (!engine().LoadSceneNow("game1", error)) throw std::runtime_error(error);
    game = engine().FindObjectOfType<puzzle::game>().Get();
  }
  platform::Engine& engine() { return runtime->engine(); }
};

// The set-up as a scene start runs it: a new scene instance each time, so the tables are built
// and no audio sources of earlier set-ups have gathered on the controller.
void SetUpLevel5(benchmark::State& state) {
  Scene scene(5);
  for (auto _ : state) {
    scene.Load();
    auto begin = std::chrono::steady_clock::now();
    scene.game->Start();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
}

// "startNewLevel": the set-up again in place, clearing the previous board.
void SetUpLevel5Again(benchmark::State& state) {
  Scene scene(5);
  long runs = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    scene.game->Start();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    // Release the destroyed squares, and start over now and then so that the audio source each
    // set-up adds does not pile up beyond what a long session gathers.
    scene.engine().RunFrame(1.0f / 60);
    if (++runs % 32 == 0) scene.Load();
  }
}
BENCHMARK(SetUpLevel5Again)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SetUpLevel5)->UseManualTime()->Unit(benchmark::kMicrosecond);

void FrameWithATap(benchmark::State& state) {
  Scene scene(5);
  auto& engine = scene.engine();
  for (auto _ : state) {
    // The square left of the empty cell slides in; the next frame's tap slides it back.
    const puzzle::Board& board = scene.game->board;
    auto& square = *board.squareList[board.nullIndexX][board.nullIndexY == 5 ? 4 : 5];
    auto point = engine.mainCamera().WorldToScreenPoint(square.transform.position());
    scene.backend.QueueFrame({{{0, point, platform::TouchPhase::Began}}, false});
    engine.RunFrame(1.0f / 60);
  }
}
BENCHMARK(FrameWithATap)->Unit(benchmark::kMicrosecond);

// The engine's share of a set-up: 72 squares copied from the template and put into the board
// holder, nothing else.
void CopyAndPlace72Squares(benchmark::State& state) {
  Scene scene(5);
  auto& engine = scene.engine();
  const platform::SceneObject* tmpl = engine.Template("SquareTemplate");
  auto* holder = scene.game->background.Get();
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    std::vector<platform::SceneObject*> made;
    for (int i = 0; i < 72; ++i) {
      auto& o = engine.Instantiate(*tmpl);
      o.transform.SetParent(&holder->transform);
      made.push_back(&o);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    for (auto* o : made) engine.Destroy(*o);
    engine.RunFrame(1.0f / 60);
  }
}
BENCHMARK(CopyAndPlace72Squares)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
