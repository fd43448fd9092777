#include <gtest/gtest.h>

#include "menu_scene_fixture.h"
#include "platform/ads/house_ad_panel.h"
#include "puzzle/progress_file.h"

namespace {

using menus_test::json;

class MenuFocusTest : public menus_test::MenuSceneTest {
 protected:
  void Key(const std::string& key) { Send({{"op", "key"}, {"key", key}}); }
  std::string Focused() { return State("MenuFocus")["focused"]; }
  json Ring() { return Object("FocusRing"); }
};

TEST_F(MenuFocusTest, TheFirstKeyShowsTheRingOnTheTopButtonAndTheNextOnesMoveIt) {
  Load("homeScene");
  EXPECT_EQ(Ring()["active"], false);
  Key("down");
  // Reading order starts at the top left: the "?" button.
  EXPECT_EQ(Focused(), "HelpButton");
  EXPECT_EQ(Ring()["active"], true);
  EXPECT_EQ(Ring()["position"][0], Object("HelpButton")["position"][0]);
  Key("tab");
  EXPECT_EQ(Focused(), "SettingsButton");
  Key("down");
  EXPECT_EQ(Focused(), "PlayButton");
  Key("down");
  EXPECT_EQ(Focused(), "OnlineButton");
  Key("up");
  EXPECT_EQ(Focused(), "PlayButton");
  // Nothing to the side of Play: the focus stays.
  Key("left");
  EXPECT_EQ(Focused(), "PlayButton");
  Key("up");
  EXPECT_EQ(Focused(), "GameName");
  // Tab after the last button comes round to the first.
  for (int i = 0; i < 20 && Focused() != "HelpButton"; ++i) Key("tab");
  EXPECT_EQ(Focused(), "HelpButton");
}

TEST_F(MenuFocusTest, EnterPressesTheButtonInFocusAsATapWould) {
  Load("homeScene");
  Key("down");
  Key("down");
  ASSERT_EQ(Focused(), "PlayButton");
  Key("enter");
  Step(2);
  EXPECT_EQ(Scene(), "game1");
}

TEST_F(MenuFocusTest, PassesByLockedAndCoveredButtonsAndHidesOnATouch) {
  puzzle::SaveProgress(puzzle::ProgressFilePath(dataDir().string()), 1);
  Load("stageScene");
  Key("tab");
  EXPECT_EQ(Focused(), "BackButton");
  Key("down");
  EXPECT_EQ(Focused(), "0");
  Key("right");
  EXPECT_EQ(Focused(), "1");
  Key("space");
  Step(2);
  EXPECT_EQ(Scene(), "game1");
  EXPECT_EQ(Prefs()["choiceLevel"], 1);

  // On the home scene the benefits panel takes the focus to its own button.
  Load("homeScene");
  TapTag("game_name");
  for (int i = 0; i < 10 && Focused() != "BenefitsCancel"; ++i) {
    Key("tab");
    EXPECT_NE(Focused(), "PlayButton") << "covered by the panel";
  }
  ASSERT_EQ(Focused(), "BenefitsCancel");
  Key("enter");
  Step(2);
  EXPECT_EQ(State("HomeSceneController")["isSearchPlayer"], false);
  // A finger on the screen puts the ring away.
  Send({{"op", "touch"}, {"phase", "began"}, {"world", {2.5, -4.8}}});
  EXPECT_EQ(Ring()["active"], false);
}

// On the board the keys play; once a panel is up, the focus serves that panel's buttons only.
TEST_F(MenuFocusTest, OnTheBoardServesOnlyTheOpenPanel) {
  Load("game1");
  Step(60);
  Key("tab");
  Key("down");
  EXPECT_EQ(Ring()["active"], false);
  Key("p");
  ASSERT_EQ(Object("PauseScreen")["active"], true);
  Key("tab");
  EXPECT_EQ(Ring()["active"], true);
  EXPECT_EQ(Focused(), "ContinueButton");
  for (int i = 0; i < 10 && Focused() != "PauseStages"; ++i) {
    Key("tab");
    EXPECT_NE(Focused(), "PauseButton") << "under the panel";
  }
  ASSERT_EQ(Focused(), "PauseStages");

  // An interstitial over the panel takes the focus to its close button, and gives it back.
  runtime->houseAds().InterstitialPanel().Open(0, {});
  Step(1);
  Key("tab");
  EXPECT_EQ(Focused(), "HouseAdInterstitialClose");
  Key("enter");
  Step(2);
  EXPECT_EQ(Object("HouseAdInterstitial")["active"], false);
  for (int i = 0; i < 10 && Focused() != "PauseStages"; ++i) Key("tab");
  ASSERT_EQ(Focused(), "PauseStages");
  Key("enter");
  Step(2);
  EXPECT_EQ(Scene(), "stageScene");
}

}  // namespace
