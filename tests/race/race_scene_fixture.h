#pragma once
// The real race scene on the headless engine, with stand-ins for the database manager and the
// advertising controller that record what the race asks of them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/game_runtime.h"
#include "platform/engine/fields.h"
#include "platform/engine/headless/headless_backend.h"
#include "platform/engine/roles.h"
#include "race/match_roles.h"
#include "race/online_game.h"
#include "race/static_class_for_online_game.h"
#include "support/temp_dir.h"

namespace race {

struct RecordingReport : platform::Behaviour, MatchReportRole, platform::AdvertisingRole {
  std::string_view ClassName() const override { return "RecordingReport"; }
  void WriteMatchState(const std::string& key, const std::string& state) override {
    states.push_back(key + "=" + state);
  }
  void WritePlayerWins(const std::string& id, std::int32_t wins) override {
    winWrites.push_back(id + "=" + std::to_string(wins));
  }
  void ShowBannerAd() override {}
  void HideBannerAd() override {}
  void ShowInterstitialAd() override { ++interstitials; }
  void ShowRewardedVideo() override {}
  void ShowVideo() override {}
  std::vector<std::string> states, winWrites;
  int interstitials = 0;
};

class RaceSceneTest : public ::testing::Test {
 protected:
  // A fixed board: three groups of the eight colours, then the empty cell. Its inner block
  // (entries 6, 7, 8, 11, 12, 13, 16, 17, 18) is the solved target.
  static std::vector<std::string> Board() {
    std::vector<std::string> words{"blue", "green", "orange", "pink", "purple", "red", "turquoise", "yellow"};
    std::vector<std::string> board;
    for (int g = 0; g < 3; ++g) board.insert(board.end(), words.begin(), words.end());
    board.push_back("gray");
    return board;
  }
  static std::vector<std::string> SolvedTarget() {
    auto b = Board();
    return {b[6], b[7], b[8], b[11], b[12], b[13], b[16], b[17], b[18]};
  }

  void SetUp() override {
    StaticClassForOnlineGame::match = {"7", Board(), SolvedTarget(), 5};
    StaticClassForOnlineGame::gameId = "7";
    app::GameOptions options;
    options.dataDir = data.path();
    options.seed = 3;
    runtime = std::make_unique<app::GameRuntime>(options, backend);
  }
  void TearDown() override {
    StaticClassForOnlineGame::match = {};
    StaticClassForOnlineGame::gameId.clear();
  }

  platform::Engine& engine() { return runtime->engine(); }
  // Loads the race scene and runs its first frame (the set-up).
  void Load() {
    std::string error;
    ASSERT_TRUE(engine().LoadSceneNow("onlineGameScene", error)) << error;
    // The recorder stands in for the scene's advertising controller too.
    engine().Destroy(*engine().Find("AdManager"));
    report = &engine().CreateObject("RecordingReport").AddComponent<RecordingReport>();
    Frames(1);
  }
  void Frames(int n, float dt = 1.0f / 60) {
    for (int i = 0; i < n; ++i) engine().RunFrame(dt);
  }
  // A first touch at the object's world position, then its end.
  void Tap(platform::SceneObject& object) {
    auto p = engine().mainCamera().WorldToScreenPoint(object.transform.position());
    backend.QueueFrame({{platform::Touch{0, p, platform::TouchPhase::Began}}});
    backend.QueueFrame({{platform::Touch{0, p, platform::TouchPhase::Ended}}});
    Frames(2);
  }
  void TapTag(const std::string& tag) {
    auto object = engine().FindWithTag(tag);
    ASSERT_TRUE(object) << tag;
    Tap(*object);
  }
  OnlineGame& game() { return *engine().FindObjectOfType<OnlineGame>(); }
  platform::SceneObject& Cell(int row, int column) { return *game().board.squareList[row][column]; }
  std::string SpriteAt(int row, int column) {
    return Cell(row, column).GetComponent<platform::SpriteRenderer>()->sprite.name;
  }
  // The object of that name, shown or hidden.
  platform::SceneObject& Object(const std::string& name) {
    for (auto* o : engine().ObjectsInOrder(true))
      if (o->name == name) return *o;
    throw std::runtime_error("no object " + name);
  }
  std::string Text(const std::string& name) { return Object(name).GetComponent<platform::Text>()->text; }

  testing_support::TempDir data;
  platform::HeadlessBackend backend;
  std::unique_ptr<app::GameRuntime> runtime;
  RecordingReport* report = nullptr;
};

}  // namespace race
