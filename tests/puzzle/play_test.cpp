// A whole session played through the headless driver, as a player would: level 0 solved by
// sliding squares and won, level 1 after it, then a timed level lost and resumed by watching
// the rewarded video, with the real advertising controller and its house ads.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "puzzle/progress_file.h"
#include "support/child_process.h"
#include "support/race_solver.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

class DriverPlay : public ::testing::Test {
 protected:
  json Send(const json& command) {
    driver.WriteLine(command.dump());
    auto line = driver.ReadLine();
    if (!line) throw std::runtime_error("the driver did not answer " + command.dump());
    json answer = json::parse(*line);
    if (answer["ok"] != true) throw std::runtime_error(command.dump() + ": " + answer.dump());
    return answer;
  }
  json Game() { return Send({{"op", "state"}, {"of", "game"}})["state"]; }
  std::optional<int> ProgressLevel() {
    std::ifstream in(puzzle::ProgressFilePath(data.path().string()), std::ios::binary);
    return puzzle::ParseProgressStream(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  bool Active(const std::string& name) {
    auto found = Send({{"op", "objects"}, {"name", name}})["objects"];
    return !found.empty() && found[0]["active"] == true;
  }

  // Solves the board's inner block by tapping squares next to the empty cell, then checks.
  void SolveAndCheck() {
    json g = Game();
    int n = g["size"];
    std::vector<std::string> names, colors;
    for (const auto& row : g["squareList"])
      for (const auto& name : row) names.push_back(name);
    for (const auto& name : names) colors.push_back(Send({{"op", "objects"}, {"name", name}})["objects"][0]["sprite"]);
    testing_support::BoardCell empty{g["nullIndexX"], g["nullIndexY"]};
    auto taps = testing_support::SolveInnerBlock(colors, empty, g["targetColors"].get<std::vector<std::string>>());
    for (auto tap : taps) {
      int at = tap.row * n + tap.column;
      Send({{"op", "tap"}, {"name", names[at]}});
      std::swap(names[at], names[empty.row * n + empty.column]);
      empty = tap;
    }
    g = Game();
    ASSERT_EQ(g["nullIndexX"], empty.row);
    ASSERT_EQ(g["nullIndexY"], empty.column);
    Send({{"op", "tap"}, {"tag", "checkButton"}});
  }

  // The plain video that follows every game comes up over everything; it plays out on its own.
  void SitThroughTheVideo() {
    auto held = Send({{"op", "wait"}, {"frames_max", 600}, {"until", {{"active", "HouseAdVideo"}}}});
    ASSERT_EQ(held["held"], true);
    Send({{"op", "step"}, {"frames", 6 * 60}});
    ASSERT_FALSE(Active("HouseAdVideo"));
  }

  testing_support::TempDir data;
  testing_support::ChildProcess driver{DRIVER_PATH, {"--data-dir", data.path().string(), "--seed", "21"}};
};

TEST_F(DriverPlay, NewPlayerWinsLevelZeroAndOneThenResumesALostTimedLevel) {
  Send({{"op", "load"}, {"scene", "game1"}});
  ASSERT_EQ(Game()["level"], 0);
  SolveAndCheck();
  EXPECT_TRUE(Active("SuccessScreen"));
  EXPECT_EQ(Send({{"op", "objects"}, {"name", "SuccessText"}})["objects"][0]["text"], "Level Up!");
  SitThroughTheVideo();

  Send({{"op", "tap"}, {"tag", "startNewLevel"}});
  json g = Game();
  ASSERT_EQ(g["level"], 1);
  ASSERT_EQ(g["size"], 5);
  SolveAndCheck();
  EXPECT_TRUE(Active("SuccessScreen"));
  EXPECT_EQ(ProgressLevel(), 2);
  SitThroughTheVideo();

  // Level 12 (50 seconds) as if chosen in stage selection; the clock runs out.
  Send({{"op", "setpref"}, {"key", "choiceLevel"}, {"value", 12}});
  Send({{"op", "tap"}, {"tag", "repeat"}});
  ASSERT_EQ(Game()["level"], 12);
  Send({{"op", "step"}, {"frames", 52}, {"dt", 1.0}});
  ASSERT_TRUE(Active("EndScreen"));
  EXPECT_EQ(Game()["isPlaying"], false);
  SitThroughTheVideo();

  Send({{"op", "tap"}, {"tag", "rewardedVideo"}});
  auto held = Send({{"op", "wait"}, {"frames_max", 600}, {"until", {{"log", "HandleRewardBasedVideoRewarded"}}}});
  ASSERT_EQ(held["held"], true);
  g = Game();
  EXPECT_EQ(g["isPlaying"], true);
  EXPECT_FALSE(Active("EndScreen"));
  EXPECT_GT(g["countdownTo"].get<double>(), 25.0);
  EXPECT_LE(g["countdownTo"].get<double>(), 30.0);
}

}  // namespace

namespace {

json ReadRecords(const std::filesystem::path& dataDir) {
  std::ifstream in(dataDir / "bestResults.json");
  return json::parse(in);
}

TEST_F(DriverPlay, AWinKeepsItsMovesAsTheLevelsBestUntilABetterOne) {
  Send({{"op", "load"}, {"scene", "game1"}});
  SolveAndCheck();
  ASSERT_TRUE(Active("SuccessScreen"));
  int moves = Game()["moveCount"];
  ASSERT_GT(moves, 0);
  EXPECT_EQ(ReadRecords(data.path()), (json{{"levels", {{"0", {{"moves", moves}}}}}}));
  SitThroughTheVideo();

  // The same level again, with a wasted slide back and forth first: more moves, no new record.
  Send({{"op", "setpref"}, {"key", "choiceLevel"}, {"value", 0}});
  Send({{"op", "tap"}, {"tag", "repeat"}});
  json g = Game();
  int last = g["size"].get<int>() - 1;
  std::string beside = g["squareList"][last][last - 1];
  Send({{"op", "tap"}, {"name", beside}});
  Send({{"op", "tap"}, {"name", beside}});
  SolveAndCheck();
  ASSERT_TRUE(Active("SuccessScreen"));
  ASSERT_GT(Game()["moveCount"].get<int>(), moves);
  EXPECT_EQ(ReadRecords(data.path())["levels"]["0"]["moves"], moves);
}

}  // namespace
