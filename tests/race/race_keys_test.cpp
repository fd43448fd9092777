// The keyboard on the race board: arrows slide, Enter checks, T switches the theme, P does
// nothing (a race has no pause).
#include <gtest/gtest.h>

#include "menus/menu_focus.h"
#include "race_scene_fixture.h"

namespace race {
namespace {

using platform::Key;

class RaceKeysTest : public RaceSceneTest {
 protected:
  void Press(Key key) {
    backend.QueueFrame({{}, false, {key}});
    Frames(1);
  }
};

TEST_F(RaceKeysTest, ArrowsWalkTheGapAndEnterReportsTheCheck) {
  Load();
  // As the tap test does: along the bottom row to the left corner, then up the left column.
  for (int i = 0; i < 4; ++i) Press(Key::Right);
  for (int i = 0; i < 4; ++i) Press(Key::Down);
  ASSERT_EQ(game().board.nullIndexX, 0);
  ASSERT_EQ(game().board.nullIndexY, 0);
  Press(Key::Down);  // nothing above the top row
  Press(Key::P);
  EXPECT_TRUE(report->states.empty());
  Press(Key::Enter);
  EXPECT_EQ(report->states, (std::vector<std::string>{"7=finish-True"}));
  EXPECT_FALSE(game().isPlaying);
  Press(Key::Left);
  EXPECT_EQ(game().board.nullIndexY, 0) << "no slide after the check";
}

TEST_F(RaceKeysTest, TSwitchesTheTheme) {
  Load();
  std::string before = engine().prefs().GetString("backgroundColor", "white");
  Press(Key::T);
  EXPECT_NE(engine().prefs().GetString("backgroundColor", "white"), before);
}

// The finish panel takes Tab, the arrows and Enter; while the board is played they are its own.
TEST_F(RaceKeysTest, TheFinishPanelTakesTheFocus) {
  Load();
  Press(Key::Tab);
  EXPECT_FALSE(Object("FocusRing").activeSelf()) << "the board is played";
  game().gameFinish("finish-True");
  Press(Key::Tab);
  EXPECT_TRUE(Object("FocusRing").activeSelf());
  const auto& focus = *engine().FindObjectOfType<menus::MenuFocus>();
  EXPECT_EQ(focus.focused, "HomeOnlineButton");
  Press(Key::Right);
  EXPECT_EQ(focus.focused, "RepeatOnlineButton");
}

}  // namespace
}  // namespace race
