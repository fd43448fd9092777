/*
 * Plays the online race in its real scene on a headless engine and checks the board, the reports
 * and the finish panel. Preferences and static match data have to be in place before Load, because
 * Load also runs the frame in which the game sets itself up from them. Queued touches then drive
 * the game, and results are read from the board, the scene objects, the preferences and the
 * recording report. The fixture's board starts solved, so a check succeeds until a slide disturbs
 * the inner block. Some tests call SetUp again to start another match in the same scene.
 */
#include <algorithm>

#include "race_scene_fixture.h"

namespace race {
namespace {

using platform::Vector3;

TEST_F(RaceSceneTest, SetUpBuildsTheHandedOverBoardTargetAndStars) {
  // The own rating comes from these counters: 3 wins * 5 / 4 games is 15 / 4, cut to 3, hence
  // star3 below. The opponent's 5 comes with the match data.
  engine().prefs().SetInt("gameCount", 4);
  engine().prefs().SetInt("winCount", 3);
  Load();
  auto board = Board();
  // The colour list is row by row, so cell (1, 2) shows entry 1 * 5 + 2 = 7. The gray entry, 24,
  // lands at (4, 4) and becomes the empty cell.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(SpriteAt(i, j), board[i * 5 + j]) << i << "," << j;
      EXPECT_EQ(Cell(i, j).tag, "square");
    }
  EXPECT_EQ(game().board.nullIndexX, 4);
  EXPECT_EQ(game().board.nullIndexY, 4);
  auto p = Cell(0, 4).transform.localPosition;
  EXPECT_EQ(p, (Vector3{2.15f, 2.21f, -1}));
  EXPECT_EQ(Cell(0, 0).transform.localScale, (Vector3{0.7f, 0.7f, 1}));
  ASSERT_EQ(game().board.targetSquareList.size(), 9u);
  EXPECT_EQ(game().board.targetSquareList[0]->transform.localPosition, (Vector3{-1.812f, 1.8f, -1}));
  EXPECT_EQ(Object("UserStarImage").GetComponent<platform::SpriteRenderer>()->sprite.name, "star3");
  EXPECT_EQ(Object("OppStarImage").GetComponent<platform::SpriteRenderer>()->sprite.name, "star5");
  EXPECT_TRUE(Object("WhiteBackground").activeSelf()) << "no backgroundColor: light";
  EXPECT_EQ(Object("CenterBackground").GetComponent<platform::SpriteRenderer>()->color,
            (platform::Color32{88, 88, 88, 255}));
  EXPECT_TRUE(game().isPlaying);
  EXPECT_FALSE(Object("FinishPanel").activeSelf());
}

TEST_F(RaceSceneTest, DarkThemeAndAnUnreadableOpponentRating) {
  engine().prefs().SetString("backgroundColor", "black");
  // With no opponent rating there is nothing to pick a star by, so set-up must leave that image
  // alone while the rest of the scene is still built.
  StaticClassForOnlineGame::match.opponentStar.reset();
  Load();
  EXPECT_EQ(SpriteAt(4, 4), "black");
  EXPECT_FALSE(Object("WhiteBackground").activeSelf());
  EXPECT_EQ(Object("UserStarLabel").GetComponent<platform::Text>()->color, (platform::Color32{255, 255, 255, 255}));
  EXPECT_EQ(Object("OppStarImage").GetComponent<platform::SpriteRenderer>()->sprite.name, "star0")
      << "the scene's image stays";

  // The switch has to repaint what is already on screen, the empty cell and label included, as
  // well as store the new theme.
  TapTag("backgroundColorButtonOnlineGame");
  EXPECT_EQ(SpriteAt(4, 4), "gray");
  EXPECT_EQ(engine().prefs().GetString("backgroundColor"), "white");
  EXPECT_EQ(Object("UserStarLabel").GetComponent<platform::Text>()->color, (platform::Color32{0, 0, 0, 255}));
}

TEST_F(RaceSceneTest, OnlyNeighboursOfTheEmptyCellSlide) {
  Load();
  // Cell looks squares up by their current position, so the pointer is taken before the tap.
  // Afterwards the same object must be found at (4, 4).
  auto* upper = &Cell(3, 4);
  Tap(*upper);
  EXPECT_EQ(game().board.nullIndexX, 3);
  EXPECT_EQ(game().board.nullIndexY, 4);
  EXPECT_EQ(&Cell(4, 4), upper);
  EXPECT_EQ(upper->transform.localPosition, (Vector3{2.15f, -2.125f, -1}));
  EXPECT_EQ(Cell(3, 4).transform.localPosition, (Vector3{2.15f, -1.04f, -1})) << "the empty square took the old cell";

  auto* far = &Cell(1, 4);  // same column, two away
  engine().log().TakeNew();
  Tap(*far);
  EXPECT_EQ(&Cell(1, 4), far);
  EXPECT_TRUE(engine().log().Contains("null etrafında değil"));
  // A drag that begins elsewhere and moves onto a neighbour moves nothing.
  auto p = engine().mainCamera().WorldToScreenPoint(Cell(3, 3).transform.position());
  // Cell (3, 3) does border the empty cell at (3, 4), so a touch that began there would slide it
  // and set nullIndexY to 3. The phase alone makes the difference.
  backend.QueueFrame({{platform::Touch{0, p, platform::TouchPhase::Moved}}});
  Frames(1);
  EXPECT_EQ(game().board.nullIndexY, 4);
}

TEST_F(RaceSceneTest, CheckReportsTheInnerBlockWithTheEmptyCellAnywhereOnTheRing) {
  Load();
  // Walk the empty cell along the bottom row to the left corner, then up to the top-left corner:
  // the inner block is untouched.
  for (int c = 3; c >= 0; --c) Tap(Cell(4, c));
  // Each tap moves the empty cell to the tapped position, which makes the next cell in line its
  // neighbour. The eight taps stay in row 4 and column 0, outside the inner rows and columns 1 to
  // 3.
  for (int r = 3; r >= 0; --r) Tap(Cell(r, 0));
  ASSERT_EQ(game().board.nullIndexX, 0);
  ASSERT_EQ(game().board.nullIndexY, 0);
  TapTag("checkButtonOnlineGame");
  EXPECT_EQ(report->states, (std::vector<std::string>{"7=finish-True"}));
  EXPECT_FALSE(game().isPlaying);
  // After the report taps do nothing and a pause reports nothing more.
  Tap(Cell(0, 1));
  // Cell (0, 1) borders the empty cell, so a slide would have made this 1.
  EXPECT_EQ(game().board.nullIndexY, 0);
  engine().SetPaused(true);
  EXPECT_EQ(report->states.size(), 1u);
}

TEST_F(RaceSceneTest, TheEmptyCellInsideTheInnerBlockFailsTheCheck) {
  Load();
  // Two steps are needed because (3, 3) does not touch the corner (4, 4). The second tap pushes
  // the inner block's last colour out to (3, 4).
  Tap(Cell(3, 4));
  Tap(Cell(3, 3));  // the empty cell is now at (3, 3), inside the inner block
  TapTag("checkButtonOnlineGame");
  EXPECT_EQ(report->states, (std::vector<std::string>{"7=finish-False"}));
}

TEST_F(RaceSceneTest, CancelAndPauseReportAFailedOutcome) {
  Load();
  TapTag("cancelButtonOnlineGame");
  EXPECT_EQ(report->states, (std::vector<std::string>{"7=finish-False"}));

  // Cancelling ended the first match, so a new one is set up before the pause. The key in the
  // report follows gameId, and the recorder still holds the first entry, hence back().
  StaticClassForOnlineGame::gameId = "8";
  game().SetUp();
  engine().SetPaused(true);
  EXPECT_EQ(report->states.back(), "8=finish-False");
}

TEST_F(RaceSceneTest, FinishReportsGiveTheFourResultsAndCountAWinOnce) {
  struct Case {
    bool reported, solved;
    std::string result, headline, subLine, sound;
    int wins;
  };
  // The same result text means opposite things depending on who reported it: finish-True from this
  // phone is a win, from the opponent a loss. The sub-line appears just for the opponent's
  // reports.
  const Case cases[] = {
      {true, true, "finish-True", "WOW!\nYou Win!", "", "windowSuccess", 1},
      {true, false, "finish-False", "OOPS!\nYou Lose!", "", "windowFail", 0},
      {false, false, "finish-True", "OOPS!\nYou Lose!", "Opponent has complated", "windowFail", 0},
      {false, false, "finish-False", "WOW!\nYou Win!", "Opponent Lost", "windowSuccess", 1},
  };
  Load();
  engine().prefs().SetString("id", "me");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result + (c.reported ? " reported here" : " from the opponent"));
    // Every round needs its own start: gameFinish leaves gameId empty, and the third case must not
    // inherit the report made by this phone in the second.
    StaticClassForOnlineGame::gameId = "9";
    game().SetUp();
    Frames(1);
    engine().prefs().SetInt("winCount", 0);
    report->winWrites.clear();
    report->interstitials = 0;
    // Reporting through SetFinishGameInDB is what marks the outcome as this phone's own. Skipping
    // it makes gameFinish treat the result as the opponent's.
    if (c.reported) {
      game().gameControl = c.solved;
      game().SetFinishGameInDB();
    }
    // Sounds played so far are dropped, so the count below covers the two gameFinish calls alone.
    backend.TakePlayedSounds();
    game().gameFinish(c.result);
    game().gameFinish(c.result);  // both phones' reports can arrive
    EXPECT_TRUE(Object("FinishPanel").activeSelf());
    EXPECT_EQ(Text("FinishHeadline"), c.headline);
    EXPECT_EQ(Text("FinishSubLine"), c.subLine);
    auto sounds = backend.TakePlayedSounds();
    // The repeated call plays the sound and shows the advertisement again, but the win counter and
    // its database write must move once, from 0 to 1.
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), c.sound), 2);
    EXPECT_EQ(engine().prefs().GetInt("winCount"), c.wins);
    EXPECT_EQ(report->winWrites.size(), static_cast<std::size_t>(c.wins));
    if (c.wins) {
      EXPECT_EQ(report->winWrites[0], "me=1");
    }
    EXPECT_EQ(report->interstitials, 2);
    EXPECT_TRUE(StaticClassForOnlineGame::gameId.empty());
  }
  // A pause on the phone that did not report writes nothing once the match is over.
  auto before = report->states.size();
  engine().SetPaused(true);
  EXPECT_EQ(report->states.size(), before);
}

TEST_F(RaceSceneTest, LostConnectionAgainstTheAutomaticOpponentKeepsTheMatchKey) {
  // The value auto marks the automatic opponent. Losing the connection then ends the match at once
  // and replaces the mark with the match key, 7.
  engine().prefs().SetString("exGameId", "auto");
  Load();
  backend.TakePlayedSounds();
  backend.SetReachability(platform::Reachability::NotReachable);
  Frames(5);
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "7");
  EXPECT_FALSE(game().isPlaying);
  EXPECT_TRUE(report->states.empty()) << "nothing can be written while offline";
  EXPECT_EQ(Text("FinishHeadline"), "OOPS!\nYou Lose!");
  EXPECT_EQ(Text("FinishSubLine"), "You are disconnected");
  auto sounds = backend.TakePlayedSounds();
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "windowFail"), 1) << "once per loss, not per frame";
  // Texts are shown again every frame while offline.
  Object("FinishHeadline").GetComponent<platform::Text>()->text = "";
  Frames(1);
  EXPECT_EQ(Text("FinishHeadline"), "OOPS!\nYou Lose!");
}

TEST_F(RaceSceneTest, LostConnectionAgainstAPlayerKeepsPlaying) {
  Load();
  // Same loss of connection, but without the auto mark in exGameId, so neither the match nor the
  // stored key may change.
  backend.SetReachability(platform::Reachability::NotReachable);
  Frames(2);
  EXPECT_TRUE(game().isPlaying);
  EXPECT_EQ(engine().prefs().GetString("exGameId"), "");
}

TEST_F(RaceSceneTest, TargetSquaresGrowOneAfterAnotherAndASecondSetUpStartsAfresh) {
  Load();
  // 400 frames at 1/60 s are about 6.7 seconds, enough for k to pass all nine target squares.
  Frames(400);
  EXPECT_EQ(game().board.k, 9);
  for (auto& square : game().board.targetSquareList) EXPECT_EQ(square->transform.localScale, (Vector3{1.1f, 1.1f, 1}));
  Tap(Cell(3, 4));

  auto board = Board();
  // Rotates the first 24 entries and keeps gray last, so (0, 0) turns from blue to green while the
  // empty cell still belongs at (4, 4). A leftover of the first match would show in either.
  std::rotate(board.begin(), board.begin() + 1, board.end() - 1);
  StaticClassForOnlineGame::match.gameColors = board;
  game().SetUp();
  Frames(1);
  // Counts of 50 and 18 would mean that the squares of the first set-up were still in the scene.
  EXPECT_EQ(Object("Board").transform.childCount(), 25);
  EXPECT_EQ(Object("Target").transform.childCount(), 9);
  EXPECT_EQ(SpriteAt(0, 0), board[0]);
  EXPECT_EQ(game().board.nullIndexX, 4);
  EXPECT_EQ(game().board.k, 0);
  // After one frame k is still 0, so the second square has not had its turn to grow.
  EXPECT_LT(game().board.targetSquareList[1]->transform.localScale.x, 0.001f);
}

}  // namespace
}  // namespace race
