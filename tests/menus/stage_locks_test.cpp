/*
 * Checks what the stage scene draws over its tiles: locks on levels not yet reached and best
 * results on won ones. The tests write the progress file and bestResults.json into the data folder
 * before they load the scene, so a changed file needs a new load to show.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "menu_scene_fixture.h"
#include "puzzle/progress_file.h"

namespace {

using menus_test::json;

class StageLocksTest : public menus_test::MenuSceneTest {
 protected:
  void SaveLevel(int level) { puzzle::SaveProgress(puzzle::ProgressFilePath(dataDir().string()), level); }
  void WriteRecords(const std::string& text) { std::ofstream(dataDir() / "bestResults.json") << text; }
};

TEST_F(StageLocksTest, LockedTilesShowALockThatShakesAndSoundsWhenTapped) {
  SaveLevel(2);
  Load("stageScene");
  for (int tile = 0; tile < 30; ++tile)
    EXPECT_EQ(Object("Lock" + std::to_string(tile))["active"], tile > 2) << tile;

  json rest = Object("Lock5")["local_position"];
  // Empties the list of sounds, so that the next answer holds just what the tap played.
  Send({{"op", "sounds"}});
  TapName("5");
  EXPECT_EQ(Scene(), "stageScene");
  EXPECT_EQ(Send({{"op", "sounds"}})["sounds"], (json{"locked"}));
  Step(3);
  EXPECT_NE(Object("Lock5")["local_position"], rest) << "shaking";
  Step(30);
  EXPECT_EQ(Object("Lock5")["local_position"], rest) << "back at rest";

  // With reduced motion only the sound answers.
  Send({{"op", "setpref"}, {"key", "reducedMotion"}, {"value", 1}});
  TapName("6");
  Step(3);
  EXPECT_EQ(Send({{"op", "sounds"}})["sounds"], (json{"locked"}));
  EXPECT_EQ(State("StageLocks")["shakeLeft"], 0);
}

TEST_F(StageLocksTest, WonLevelsShowTheirBestResultAndADamagedFileIsSetAside) {
  SaveLevel(9);
  // With level 9 reached, 0 and 7 are open with a record, 1 is open without one, and 12 has a
  // record but is locked.
  WriteRecords(R"({"levels": {"0": {"moves": 14}, "7": {"secondsLeft": 25}, "12": {"moves": 3}}})");
  Load("stageScene");
  EXPECT_EQ(Object("Best0")["text"], "14 moves");
  EXPECT_EQ(Object("Best0")["active"], true);
  EXPECT_EQ(Object("Best7")["text"], "25 s left");
  EXPECT_EQ(Object("Best1")["active"], false);
  EXPECT_EQ(Object("Best12")["active"], false) << "a locked level shows its lock, not a record";

  // JSON cut off in the middle: the scene must still load, show no record and log a warning.
  WriteRecords("{\"levels\": {\"0\": ");
  Load("stageScene");
  EXPECT_EQ(Object("Best0")["active"], false);
  bool warned = false;
  json log = Send({{"op", "log"}});
  for (const auto& line : log["lines"])
    warned |= line.dump().find("best results file") != std::string::npos;
  EXPECT_TRUE(warned);
  int aside = 0;
  // rfind with position 0 can match at the start alone, which makes it a prefix test.
  for (const auto& entry : std::filesystem::directory_iterator(dataDir()))
    aside += entry.path().filename().string().rfind("bestResults.json.damaged-", 0) == 0;
  EXPECT_EQ(aside, 1);
}

}  // namespace
