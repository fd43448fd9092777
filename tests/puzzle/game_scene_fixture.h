#pragma once
// The real single-player scene on the headless engine. The scene's advertising controller and
// database manager are replaced by one stand-in that records what the game asks of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/game_runtime.h"
#include "platform/engine/headless/headless_backend.h"
#include "platform/engine/roles.h"
#include "puzzle/game.h"
#include "puzzle/progress_file.h"
#include "support/temp_dir.h"

namespace puzzle {

// Records into a list that outlives it, so calls made just before a scene change stay readable.
struct RecordingServices : platform::Behaviour, platform::AdvertisingRole, platform::LevelUploadRole {
  explicit RecordingServices(std::vector<std::string>& sink) : calls(sink) {}
  std::string_view ClassName() const override { return "RecordingServices"; }
  void ShowBannerAd() override { calls.push_back("ShowBannerAd"); }
  void HideBannerAd() override { calls.push_back("HideBannerAd"); }
  void ShowInterstitialAd() override { calls.push_back("ShowInterstitialAd"); }
  void ShowRewardedVideo() override { calls.push_back("ShowRewardedVideo"); }
  void ShowVideo() override { calls.push_back("ShowVideo"); }
  void SetGameLevel(int level) override { calls.push_back("SetGameLevel " + std::to_string(level)); }
  std::vector<std::string>& calls;
};

class GameSceneTest : public ::testing::Test {
 protected:
  explicit GameSceneTest(std::optional<platform::RuntimePlatform> platform = std::nullopt) {
    app::GameOptions options;
    options.dataDir = data.path();
    options.seed = 11;
    options.platform = platform;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
  }

  platform::Engine& engine() { return runtime->engine(); }
  std::filesystem::path ProgressFile() { return ProgressFilePath(engine().persistentDataPath()); }
  void StoreProgress(int level) { SaveProgress(ProgressFile(), level); }
  std::string ProgressBytes() {
    std::ifstream in(ProgressFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Loads "game1" with the recording stand-in and runs its first frame (the set-up).
  void Load() {
    std::string error;
    ASSERT_TRUE(engine().LoadSceneNow("game1", error)) << error;
    for (const char* stood : {"AdManager", "DBManager"})
      if (auto object = engine().Find(stood)) engine().Destroy(*object);
    calls.clear();
    engine().CreateObject("RecordingServices").AddComponent<RecordingServices>(calls);
    Frames(1);
  }
  void Frames(int n, float dt = 1.0f / 60) {
    for (int i = 0; i < n; ++i) engine().RunFrame(dt);
  }
  // Lets every target square pop in.
  void PopInAll() { Frames(60 * 8); }

  void TouchAt(platform::Vector3 world, platform::TouchPhase phase, int finger = 0) {
    auto p = engine().mainCamera().WorldToScreenPoint(world);
    backend.QueueFrame({{platform::Touch{finger, p, phase}}});
    Frames(1);
  }
  // A first touch at the object's world position, then its end (the tap may load another scene,
  // which frees the object, so its position is read once).
  void Tap(platform::SceneObject& object) {
    platform::Vector3 at = object.transform.position();
    TouchAt(at, platform::TouchPhase::Began);
    TouchAt(at, platform::TouchPhase::Ended);
  }
  void TapTag(const std::string& tag) {
    auto object = engine().FindWithTag(tag);
    ASSERT_TRUE(object) << "no active object tagged " << tag;
    Tap(*object);
  }
  void TapCell(int row, int column) { Tap(Cell(row, column)); }

  game& Game() { return *engine().FindObjectOfType<game>(); }
  platform::SceneObject& Cell(int row, int column) { return *Game().board.squareList[row][column]; }
  static std::string SpriteOf(const platform::SceneObject& o) {
    return o.GetComponent<platform::SpriteRenderer>()->sprite.name;
  }
  std::string SpriteAt(int row, int column) { return SpriteOf(Cell(row, column)); }
  // The object of that name, shown or hidden.
  platform::SceneObject& Object(const std::string& name) {
    for (auto* o : engine().ObjectsInOrder(true))
      if (o->name == name) return *o;
    throw std::runtime_error("no object " + name);
  }
  bool Shown(const std::string& name) { return Object(name).activeSelf(); }
  std::string Count() { return Object("CountText").GetComponent<platform::Text>()->text; }

  // Paints the board so that it shows the target: the inner block, or with a target as large
  // as the board every cell but the empty one (which must be at the bottom right).
  void PaintSolved() {
    game& g = Game();
    int offset = g.targetSize == g.size ? 0 : 1;
    for (int r = 0; r < g.targetSize; ++r)
      for (int c = 0; c < g.targetSize; ++c) {
        if (r + offset == g.board.nullIndexX && c + offset == g.board.nullIndexY) continue;
        Cell(r + offset, c + offset).GetComponent<platform::SpriteRenderer>()->sprite.name =
            g.targetColors[r * g.targetSize + c];
      }
  }

  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  // What the game asked of the advertising controller and the database manager since Load.
  std::vector<std::string> calls;
  int Calls(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

}  // namespace puzzle
