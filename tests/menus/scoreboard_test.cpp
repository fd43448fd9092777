/*
 * Loads the scoreboard scene over stored game and win counters and reads its texts and star image
 * back through driver commands. The counters are written first and the scene is loaded after them,
 * so that the load sees them. Further tests cover the notice for a missing connection and the way
 * home by the back key.
 */
#include <gtest/gtest.h>

#include "menu_scene_fixture.h"

namespace {

using menus_test::json;

class ScoreboardTest : public menus_test::MenuSceneTest {
 protected:
  void SetCounters(int games, int wins) {
    Send({{"op", "setpref"}, {"key", "gameCount"}, {"value", games}});
    Send({{"op", "setpref"}, {"key", "winCount"}, {"value", wins}});
  }
};

TEST_F(ScoreboardTest, ShowsTheRecordLinesAndStarImage) {
  struct Case {
    int games, wins;  // -1: never written
    const char *lose, *avr, *image;
  };
  // A half percent goes to the even neighbour: 1 of 8 is 12.5 and shows 12, while 3 of 8 is 37.5
  // and shows 38.
  for (const Case& c :
       {Case{-1, -1, "0", "0", "star0"}, Case{8, 1, "7", "12", "star0"}, Case{8, 3, "5", "38", "star1"},
        Case{8, 5, "3", "62", "star3"}, Case{8, 7, "1", "88", "star4"}, Case{3, 2, "1", "67", "star3"},
        Case{3, 1, "2", "33", "star1"}, Case{200, 1, "199", "0", "star0"}, Case{4, 4, "0", "100", "star5"},
        // Counters the game never writes: the image stays as the scene drew it.
        Case{3, 4, "-1", "133", "star0"}, Case{0, 5, "-5", "0", "star0"}}) {
    // Restart keeps the data folder, so counters of an earlier case can still be there; the
    // never-written case has to come first.
    Restart();
    if (c.games >= 0) SetCounters(c.games, c.wins);
    Load("scoreboard");
    std::string games = std::to_string(c.games < 0 ? 0 : c.games), wins = std::to_string(c.wins < 0 ? 0 : c.wins);
    std::string label = games + " games, " + wins + " wins";
    EXPECT_EQ(Object("GameText")["text"], "Game\t: " + games) << label;
    EXPECT_EQ(Object("WinText")["text"], "Win\t\t: " + wins) << label;
    EXPECT_EQ(Object("LoseText")["text"], std::string("Lose\t\t: ") + c.lose) << label;
    EXPECT_EQ(Object("AvrText")["text"], std::string("Avr.\t\t: %") + c.avr) << label;
    EXPECT_EQ(Object("StarText")["text"], "Star\t\t: ") << label;
    EXPECT_EQ(Object("StarImage")["sprite"], c.image) << label;
  }
}

TEST_F(ScoreboardTest, TheNoConnectionNoticeShowsOnlyOffline) {
  SetCounters(2, 1);
  Load("scoreboard");
  EXPECT_EQ(Object("NetText")["active"], false);

  Send({{"op", "reach"}, {"value", "none"}});
  // Loaded again so that the scene meets the lost connection from its start.
  Load("scoreboard");
  EXPECT_EQ(Object("NetText")["active"], true);
  EXPECT_EQ(Object("AvrText")["text"], "Avr.\t\t: %50") << "the figures come from the phone alone";
}

TEST_F(ScoreboardTest, TheBackKeyGoesHome) {
  Load("scoreboard");
  Step(3);
  EXPECT_EQ(Scene(), "scoreboard");
  Escape();
  EXPECT_EQ(Scene(), "homeScene");
}

}  // namespace
