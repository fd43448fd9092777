#include <gtest/gtest.h>

#include "menu_scene_fixture.h"

namespace {

class HowToPlayTest : public menus_test::MenuSceneTest {
 protected:
  // What the game window sets; the driver leaves the lesson out unless asked.
  void FirstStartHelp() { Send({{"op", "setting"}, {"key", "firstStartHelp"}, {"value", "1"}}); }
  bool Shown() { return Object("howToPlay")["active"]; }
};

TEST_F(HowToPlayTest, ShownOnTheFirstStartOnlyAndItsDismissingTapPressesNothing) {
  FirstStartHelp();
  Load("homeScene");
  ASSERT_TRUE(Shown());
  // A tap on the Play button under the lesson only dismisses it.
  TapTag("repeat");
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Scene(), "homeScene");
  EXPECT_EQ(Prefs()["howToPlaySeen"], 1);

  Restart();
  FirstStartHelp();
  Load("homeScene");
  EXPECT_FALSE(Shown());
  TapTag("repeat");
  EXPECT_EQ(Scene(), "game1");
}

TEST_F(HowToPlayTest, TheQuestionMarkOpensItAgainAndEnterOrEscapeDismisses) {
  Load("homeScene");
  EXPECT_FALSE(Shown()) << "the driver shows no lesson by itself";
  for (const char* key : {"enter", "escape", "space"}) {
    TapTag("helpButton");
    ASSERT_TRUE(Shown());
    // The menu's focus ring stays out of the way while the lesson is up.
    Send({{"op", "key"}, {"key", "tab"}});
    EXPECT_EQ(Object("FocusRing")["active"], false);
    Send({{"op", "key"}, {"key", key}});
    EXPECT_FALSE(Shown()) << key;
    Step(2);
    EXPECT_EQ(Scene(), "homeScene") << key;
  }
}

}  // namespace
