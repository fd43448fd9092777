#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

// A new player walks the menu in a real driver process: every scene is reached from the home
// scene, and the back key (or the game's own buttons) leads back.
TEST(MenuWalk, ANewPlayerReachesEverySceneAndComesBack) {
  testing_support::TempDir data;
  testing_support::ChildProcess driver(DRIVER_PATH,
                                       {"--data-dir", data.path().string(), "--db", "memory:", "--seed", "1"});
  auto send = [&](const json& command) {
    driver.WriteLine(command.dump());
    auto line = driver.ReadLine();
    EXPECT_TRUE(line) << command;
    json answer = line ? json::parse(*line) : json::object();
    EXPECT_EQ(answer.value("ok", false), true) << command << " -> " << answer;
    return answer;
  };
  auto scene = [&] { return send({{"op", "scene"}})["scene"]; };
  auto tap = [&](const char* tag) { send({{"op", "tap"}, {"tag", tag}}); };
  auto back = [&] { send({{"op", "key"}, {"key", "escape"}}); };

  EXPECT_EQ(send({{"op", "load"}, {"scene", "homeScene"}})["scene"], "homeScene");
  struct Step {
    const char* tag;  // nullptr: the back key
    const char* scene;
  };
  for (const Step& s :
       {Step{"stagesButton", "stageScene"}, Step{nullptr, "homeScene"}, Step{"ScoreBoard", "scoreboard"},
        Step{nullptr, "homeScene"}, Step{"repeat", "game1"}, Step{"pauseButton", "game1"},
        Step{"stagesButton", "stageScene"}, Step{nullptr, "game1"}, Step{nullptr, "homeScene"}}) {
    if (s.tag)
      tap(s.tag);
    else
      back();
    EXPECT_EQ(scene(), s.scene) << (s.tag ? s.tag : "back key");
  }
  // Stage selection opened from the single-player game starts that game at the tapped level.
  tap("repeat");
  tap("pauseButton");
  tap("stagesButton");
  send({{"op", "tap"}, {"name", "0"}});
  EXPECT_EQ(scene(), "game1");
  EXPECT_EQ(send({{"op", "prefs"}})["prefs"]["choiceLevel"], 0);
  driver.CloseInput();
  EXPECT_TRUE(driver.Wait(std::chrono::seconds(10)));
}

}  // namespace
