/*
 * Checks the stage selection scene: which tiles the saved progress opens, how the pages slide, and
 * which scene a tile or the back key leads to. Where a test needs progress or preferences, it
 * stores them before it loads the scene, then reads objects, controller state and preferences
 * through the driver. A tile's object is named by its level number, and both the checks and the
 * taps rely on that.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "menu_scene_fixture.h"
#include "puzzle/progress_file.h"

namespace {

using menus_test::json;

const json kLockedTint = {160, 155, 175, 255};
const json kOpenTint = {255, 255, 255, 255};

class StageSceneTest : public menus_test::MenuSceneTest {
 protected:
  std::filesystem::path ProgressFile() { return puzzle::ProgressFilePath(dataDir().string()); }
  void SaveLevel(int level) { puzzle::SaveProgress(ProgressFile(), level); }
  double StagesX() { return Object("Stages")["local_position"][0].get<double>(); }
  // Expects every tile up to `level` open and every later one locked.
  void ExpectOpenUpTo(int level) {
    for (int tile = 0; tile < 30; ++tile) {
      json o = Object(std::to_string(tile));
      // Level 3 opens tiles 0 to 3, four in all; a locked tile loses its collider and changes its
      // tint.
      bool open = tile <= level;
      EXPECT_EQ(o["collider_enabled"], open) << "tile " << tile << ", level " << level;
      EXPECT_EQ(o["tint"], open ? kOpenTint : kLockedTint) << "tile " << tile << ", level " << level;
    }
  }
};

TEST_F(StageSceneTest, FirstLaunchOpensOnlyLevelZeroAndCreatesTheProgressFile) {
  ASSERT_FALSE(std::filesystem::exists(ProgressFile()));
  Load("stageScene");
  ExpectOpenUpTo(0);
  EXPECT_EQ(State("StageSceneController")["level"], 0);
  std::ifstream in(ProgressFile(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, puzzle::ProgressStream(0));
  EXPECT_EQ(Object("Stages")["position"], (json{0, 0, -1}));
}

TEST_F(StageSceneTest, TheHighestLevelReachedIsOpenAndTheNextLocked) {
  for (int level : {9, 10, 17, 29}) {
    SaveLevel(level);
    Load("stageScene");
    ExpectOpenUpTo(level);
  }
}

TEST_F(StageSceneTest, AnOpenTileStartsTheGameAtItsLevelAndALockedOneDoesNothing) {
  SaveLevel(3);
  Load("stageScene");
  TapName("4");
  EXPECT_EQ(Scene(), "stageScene");
  EXPECT_FALSE(Prefs().contains("choiceLevel"));

  TapName("3");
  EXPECT_EQ(Scene(), "game1");
  EXPECT_EQ(Prefs()["choiceLevel"], 3);
}

TEST_F(StageSceneTest, PageTurnsSlideByAPageAtSevenTenthsAFrame) {
  // All levels are open, so tile 14 on the second page can be tapped at the end.
  SaveLevel(29);
  Load("stageScene");
  TapTag("next_stage");  // two frames: the tap's and the release's
  EXPECT_NEAR(StagesX(), -1.4, 1e-5);
  // Two frames have passed in the tap, so seven more make nine: 9 x 0.7 = 6.3, one page.
  Step(7);
  EXPECT_NEAR(StagesX(), -6.3, 1e-5);
  // Nine steps of 0.7, or ten when rounding leaves a sliver; the slide ends in the frame after.
  Step(2);
  EXPECT_EQ(State("StageSceneController")["changeStage"], false);
  EXPECT_EQ(StagesX(), -6.3f) << "the slide ends exactly on its target";

  // The second page is in view: its tiles are the ones under the camera now.
  TapName("14");
  EXPECT_EQ(Prefs()["choiceLevel"], 14);
}

TEST_F(StageSceneTest, ATurnDuringASlideStartsFromWhereThePagesAre) {
  Load("stageScene");
  TapTag("next_stage");
  Step(2);
  ASSERT_NEAR(StagesX(), -2.8, 1e-5);
  TapTag("back_stage");  // the third page's back button, sliding in from the right
  json state = State("StageSceneController");
  // The target is one page width from the present x: -2.8 + 6.3 = 3.5, not a page's own position.
  EXPECT_NEAR(state["targetPosition"][0].get<double>(), 3.5, 1e-5);
  // The tap's two frames leave x at -1.4, and the remaining 4.9 takes seven steps, so twelve are
  // enough to finish.
  Step(12);
  EXPECT_NEAR(StagesX(), 3.5, 1e-5) << "the pages rest between two page positions";
  EXPECT_EQ(State("StageSceneController")["changeStage"], false);
}

TEST_F(StageSceneTest, TheBackKeyReturnsToTheSceneNamedByPage) {
  struct Case {
    const char* page;  // nullptr: never written
    const char* scene;
  };
  // The absent case goes first, since Restart keeps the data folder and with it the preferences of
  // earlier cases.
  for (const Case& c : {Case{nullptr, "game1"}, Case{"homeScene", "homeScene"}, Case{"game1", "game1"}}) {
    Restart();
    if (c.page) Send({{"op", "setpref"}, {"key", "page"}, {"value", c.page}});
    Load("stageScene");
    Escape();
    EXPECT_EQ(Scene(), c.scene) << (c.page ? c.page : "absent");
  }
}

TEST_F(StageSceneTest, ATileNotNamedByItsLevelRefusesTheScene) {
  json scene = ReadRealScene("stageScene");
  for (json& object : scene["objects"])
    if (object["name"] == "7") object["name"] = "seven";
  // WriteScene removes the link before it writes, so the real scene is not changed through it.
  WriteScene("stageScene", scene);
  std::string error;
  // Called on the engine directly, because the Load helper would fail the test on a refusal.
  EXPECT_FALSE(engine().LoadSceneNow("stageScene", error));
  EXPECT_NE(error.find("level tile \"seven\" on page \"Page1\" is not named by its level number"), std::string::npos)
      << error;
}

}  // namespace
