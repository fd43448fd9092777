// The single-player scene: set-up, play loop and the end of a game, on the real content.
#include <algorithm>
#include <map>

#include "game_scene_fixture.h"
#include "platform/android/emulated_android_host.h"
#include "puzzle/geometry.h"
#include "puzzle/number_format.h"

namespace puzzle {
namespace {

using platform::Color32;
using platform::TouchPhase;
using platform::Vector3;

// The data folder is new, so there is neither a progress file nor a chosen level, and the set-up
// has to fall back to level 0: a 4 by 4 board with a 2 by 2 target.
TEST_F(GameSceneTest, FirstGameIsLevelZeroWithItsLayout) {
  Load();
  game& g = Game();
  EXPECT_EQ(ProgressBytes(), ProgressStream(0)) << "the first start writes the progress file";
  EXPECT_EQ(g.level, 0);
  EXPECT_TRUE(g.isPlaying);
  ASSERT_EQ(Object("Board").transform.childCount(), 16);
  std::map<std::string, int> counts;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      ++counts[SpriteAt(r, c)];
      EXPECT_EQ(Cell(r, c).tag, "square");
      EXPECT_EQ(Cell(r, c).transform.localPosition, PositionsFor(4)[r][c]);
      EXPECT_EQ(Cell(r, c).transform.localScale, (Vector3{0.8625f, 0.8625f, 1}));
    }
  EXPECT_EQ(counts["yellow"], 1);
  EXPECT_EQ(SpriteAt(1, 3), "yellow");
  EXPECT_EQ(SpriteAt(3, 3), "gray");
  // nullIndexX is the row of the empty cell and nullIndexY its column, in the same order as the
  // arguments of Cell.
  EXPECT_EQ(g.board.nullIndexX, 3);
  EXPECT_EQ(g.board.nullIndexY, 3);
  EXPECT_EQ(Object("Board").transform.localScale, (Vector3{0.8f, 0.8f, 1}));
  EXPECT_EQ(Object("TargetHolder").transform.localScale, (Vector3{0.4f, 0.4f, 1}));
  EXPECT_EQ(Object("CenterBackground").transform.localScale, (Vector3{0.72f, 0.72f, 0}));
  ASSERT_EQ(g.board.targetSquareList.size(), 4u);
  EXPECT_EQ(std::count(g.targetColors.begin(), g.targetColors.end(), "gray"), 0);
  // A target smaller than the board has no empty square of its own, so this reference stays unset.
  EXPECT_FALSE(g.board.targetNullSquare);
  // Levels without a limit leave the count and both icons as the scene has them: hidden.
  EXPECT_FALSE(Shown("CountText"));
  EXPECT_FALSE(Shown("ClockIcon"));
  EXPECT_FALSE(Shown("ClickIcon"));
  // Compares the whole list, so an extra request during set-up fails the test too.
  EXPECT_EQ(calls, std::vector<std::string>{"ShowBannerAd"});
}

TEST_F(GameSceneTest, LevelsSetTheirShapeCountAndIcons) {
  struct Case {
    int level;
    int board, target;
    const char* count;  // nullptr: the count stays hidden
    bool clock;
    float center;
  };
  // Covers levels without a limit (3 and 5), with a clock (7 and 17) and with a move budget (18
  // and 29), with targets both smaller than the board and equal to it.
  for (const Case& c :
       {Case{3, 4, 4, nullptr, false, 1.46f}, Case{5, 6, 6, nullptr, false, 1.5f}, Case{7, 5, 3, "100", true, 0.88f},
        Case{17, 6, 6, "50", true, 1.5f}, Case{18, 4, 2, "200", false, 0.72f}, Case{29, 6, 6, "150", false, 1.5f}}) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    // Must come before Load, because the level is picked from the progress file during set-up.
    StoreProgress(c.level);
    Load();
    game& g = Game();
    EXPECT_EQ(g.level, c.level);
    EXPECT_EQ(g.size, c.board);
    EXPECT_EQ(g.targetSize, c.target);
    EXPECT_EQ(Object("Board").transform.childCount(), c.board * c.board);
    EXPECT_EQ(Object("TargetHolder").transform.childCount(), c.target * c.target);
    EXPECT_EQ(Object("CenterBackground").transform.localScale, (Vector3{c.center, c.center, 0}));
    EXPECT_EQ(Shown("CountText"), c.count != nullptr);
    if (c.count) {
      EXPECT_EQ(Count(), c.count);
      EXPECT_EQ(Shown("ClockIcon"), c.clock);
      EXPECT_EQ(Shown("ClickIcon"), !c.clock);
      EXPECT_EQ(Object("Buttons").transform.position(), (Vector3{0, 0, -4}));
    }
    if (c.target == c.board) {
      // The target is the board's own colours, its gray square last.
      ASSERT_TRUE(g.board.targetNullSquare);
      EXPECT_EQ(g.board.targetNullSquare.Get(), g.board.targetSquareList.back().Get());
      EXPECT_EQ(SpriteOf(*g.board.targetNullSquare), "gray");
    }
  }
}

TEST_F(GameSceneTest, DarkThemeAndTheThemeButton) {
  engine().prefs().SetString("backgroundColor", "black");
  // Level 3 has a target as large as the board, so the target's own empty square can be checked
  // for the theme as well.
  StoreProgress(3);
  Load();
  // Looks the object up on every call, so the same lambda reads the colour before and after the
  // button is tapped.
  auto centerTint = [&] { return Object("CenterBackground").GetComponent<platform::SpriteRenderer>()->color; };
  auto countColor = [&] { return Object("CountText").GetComponent<platform::Text>()->color; };
  EXPECT_FALSE(Shown("WhiteBackground"));
  EXPECT_EQ(centerTint(), (Color32{255, 255, 255, 255}));
  EXPECT_EQ(countColor(), (Color32{237, 149, 74, 255}));
  EXPECT_EQ(SpriteAt(3, 3), "black");
  EXPECT_EQ(SpriteOf(*Game().board.targetNullSquare), "black");

  TapTag("backgroundColorButton");
  EXPECT_TRUE(Shown("WhiteBackground"));
  EXPECT_EQ(centerTint(), (Color32{88, 88, 88, 255}));
  EXPECT_EQ(countColor(), (Color32{50, 50, 50, 255}));
  EXPECT_EQ(SpriteAt(3, 3), "gray");
  EXPECT_EQ(SpriteOf(*Game().board.targetNullSquare), "gray");
  EXPECT_EQ(engine().prefs().GetString("backgroundColor"), "white");
  EXPECT_TRUE(engine().log().Contains("aa"));

  TapTag("backgroundColorButton");
  EXPECT_FALSE(Shown("WhiteBackground"));
  EXPECT_EQ(SpriteAt(3, 3), "black");
  EXPECT_EQ(engine().prefs().GetString("backgroundColor"), "black");
}

TEST_F(GameSceneTest, OnlyASquareNextToTheEmptyCellSlidesOnAFreshTouch) {
  Load();
  game& g = Game();
  // Pointers to the two objects, not to the places. A slide swaps the entries in squareList, so
  // afterwards Cell(3, 3) must return the object that was at (3, 2).
  auto* left = &Cell(3, 2);
  auto* empty = &Cell(3, 3);
  // Drops the sounds played so far, so that the count below covers this tap alone.
  backend.TakePlayedSounds();
  Tap(*left);
  EXPECT_EQ(&Cell(3, 3), left);
  EXPECT_EQ(&Cell(3, 2), empty);
  EXPECT_EQ(left->transform.localPosition, PositionsFor(4)[3][3]);
  EXPECT_EQ(empty->transform.localPosition, PositionsFor(4)[3][2]);
  EXPECT_EQ((std::pair{g.board.nullIndexX, g.board.nullIndexY}), (std::pair{3, 2}));
  auto sounds = backend.TakePlayedSounds();
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "click"), 1);

  // Two cells away, diagonal, and the empty square itself: nothing moves, a line is logged.
  for (auto [r, c] : std::vector<std::pair<int, int>>{{3, 0}, {2, 3}, {3, 2}}) {
    auto* square = &Cell(r, c);
    // Marks earlier log lines as read. Otherwise the line from the previous round would satisfy
    // the check for this one.
    engine().log().TakeNew();
    Tap(*square);
    EXPECT_EQ(&Cell(r, c), square) << r << "," << c;
    EXPECT_EQ((std::pair{g.board.nullIndexX, g.board.nullIndexY}), (std::pair{3, 2}));
    EXPECT_TRUE(engine().log().UnreadContains("null etrafında değil")) << r << "," << c;
  }
  // A moving or lifting finger, and a second finger, do nothing.
  auto* above = &Cell(2, 2);
  // This square lies directly above the empty cell and would slide on a fresh touch, so the phase
  // is the only reason for it to stay.
  TouchAt(above->transform.position(), TouchPhase::Moved);
  TouchAt(above->transform.position(), TouchPhase::Ended);
  auto p = engine().mainCamera().WorldToScreenPoint(above->transform.position());
  auto q =
      engine().mainCamera().WorldToScreenPoint(Object("BackgroundDark").transform.position() + Vector3{2.7f, 4.9f, 0});
  // The first finger rests on a spot with nothing tagged while the second one begins on the
  // movable square. Only the first touch of a frame may act, so nothing slides.
  backend.QueueFrame({{platform::Touch{0, q, TouchPhase::Stationary}, platform::Touch{1, p, TouchPhase::Began}}});
  Frames(1);
  EXPECT_EQ(&Cell(2, 2), above);
  EXPECT_EQ((std::pair{g.board.nullIndexX, g.board.nullIndexY}), (std::pair{3, 2}));
  // A tap on nothing tagged does nothing either.
  TouchAt({2.7f, 4.9f, 0}, TouchPhase::Began);
  EXPECT_TRUE(g.isPlaying);
}

TEST_F(GameSceneTest, MoveBudgetCountsDownAndTheSlideAfterZeroEndsTheGame) {
  StoreProgress(18);
  Load();
  game& g = Game();
  // Slide the same square back and forth.
  for (int move = 1; move <= 200; ++move) {
    // The empty cell alternates between columns 3 and 2 of the bottom row, and the tap goes to
    // whichever of the two holds a square. Every tap is therefore a legal slide that costs one
    // move.
    TapCell(3, g.board.nullIndexY == 3 ? 2 : 3);
    ASSERT_EQ(Count(), std::to_string(200 - move)) << "move " << move;
  }
  EXPECT_TRUE(g.isPlaying);
  EXPECT_FALSE(Shown("EndScreen"));
  // Remembered because a count of 0 does not end the game by itself. Move 200 brings the count to
  // 0 with play still on; the next slide moves the empty cell and then ends the game, with the
  // count staying at 0.
  int emptyColumn = g.board.nullIndexY;
  TapCell(3, emptyColumn == 3 ? 2 : 3);
  EXPECT_NE(g.board.nullIndexY, emptyColumn) << "the 201st move is still made";
  EXPECT_FALSE(g.isPlaying);
  EXPECT_TRUE(Shown("EndScreen"));
  EXPECT_EQ(Count(), "0");
  EXPECT_TRUE(engine().log().Contains("game is finish because of move"));
  EXPECT_EQ(Calls("ShowVideo"), 1);
}

TEST_F(GameSceneTest, ClockRunsOutAfterTheLimitAndStandsStillWhilePaused) {
  StoreProgress(6);
  Load();
  game& g = Game();
  // One-second frames make the sums easy: 100 less 30 shows 70. The set-up frame and the taps add
  // 1/60 s apiece, which disappears in the rounding of the text.
  Frames(30, 1.0f);
  EXPECT_EQ(Count(), "70");
  TapTag("pauseButton");
  EXPECT_TRUE(Shown("PauseScreen"));
  Frames(50, 1.0f);
  EXPECT_EQ(Count(), "70") << "paused";
  TapTag("continue");
  EXPECT_FALSE(Shown("PauseScreen"));
  EXPECT_TRUE(g.isPlaying);
  // A little over 0.9 s is left after these frames. The first 0.6 s step leaves about 0.3, shown
  // as 0, and the second takes the clock below zero.
  Frames(69, 1.0f);
  EXPECT_TRUE(g.isPlaying);
  Frames(1, 0.6f);
  EXPECT_EQ(Count(), "0");
  Frames(1, 0.6f);  // the clock goes below 0: shown, not yet acted on
  EXPECT_TRUE(g.isPlaying);
  Frames(1, 0.6f);
  EXPECT_FALSE(g.isPlaying);
  EXPECT_TRUE(Shown("EndScreen"));
  EXPECT_EQ(g.countdownTo, 0);
  EXPECT_EQ(Count(), "0");
  EXPECT_TRUE(engine().log().Contains("game is finish because of time"));
  // More frames after the end must not run the ending again.
  Frames(5, 1.0f);
  EXPECT_EQ(Calls("ShowVideo"), 1) << "the game ends once";
}

TEST_F(GameSceneTest, PopInGrowsEachTargetSquareWithAClickAndPauseHoldsIt) {
  StoreProgress(3);
  Load();
  game& g = Game();
  // k is the index of the target square now growing. While it is 0, square 1 still has zero width
  // and height.
  EXPECT_EQ(g.board.targetSquareList[1]->transform.localScale, (Vector3{0, 0, 1})) << "one after another";
  backend.TakePlayedSounds();
  // Square 0 needs sqrt(2)/8 s (about 11 frames at 60 per second), then a frame for its click.
  Frames(12);
  EXPECT_EQ(g.board.targetSquareList[0]->transform.localScale, g.board.targetScaleforTargetSquare);
  EXPECT_EQ(g.board.k, 1);
  EXPECT_EQ(backend.TakePlayedSounds(), std::vector<std::string>{"click"});
  TapTag("pauseButton");
  // 16 is one past the last of the 16 target squares, so nothing grows. The pause puts k there and
  // keeps the real index in tempk, from which continuing restores it.
  EXPECT_EQ(g.board.k, 16);
  int held = g.tempk;
  Frames(60);
  // Square `held` may already be partly grown when the pause comes, so the one after it is
  // checked: it must not have started.
  EXPECT_EQ(g.board.targetSquareList[held + 1]->transform.localScale, (Vector3{0, 0, 1}));
  TapTag("continue");
  EXPECT_EQ(g.board.k, held);
  PopInAll();
  EXPECT_EQ(g.board.k, 16);
  for (auto& square : g.board.targetSquareList) EXPECT_EQ(square->transform.localScale, (Vector3{0.8625f, 0.8625f, 1}));
}

TEST_F(GameSceneTest, InnerBlockMatchesWithTheEmptyCellAnywhereOnTheRing) {
  Load();
  game& g = Game();
  // Walk the empty cell along the bottom row to the left and up the left column to the top.
  for (int c = 2; c >= 0; --c) TapCell(3, c);
  // A tap moves the empty cell to where the tapped square was, so the taps must follow a connected
  // path: (3,2), (3,1), (3,0), then (2,0), (1,0), (0,0).
  for (int r = 2; r >= 0; --r) TapCell(r, 0);
  ASSERT_EQ((std::pair{g.board.nullIndexX, g.board.nullIndexY}), (std::pair{0, 0}));
  // Paints sprites straight onto the squares, as finding a real solution would need many slides.
  // It skips the empty cell, here outside the inner block, so the whole block matches.
  PaintSolved();
  TapTag("checkButton");
  EXPECT_TRUE(Shown("SuccessScreen"));
  EXPECT_TRUE(engine().log().Contains("game is finish because of success"));

  // Next board: the empty cell inside the inner block fails, whatever the block shows.
  TapTag("startNewLevel");
  // The next level is set up in the same game object, so `g` can still be used.
  ASSERT_EQ(g.level, 1);
  // On this 5 by 5 board the empty cell starts at (4,4). The two taps bring it to (4,3) and then
  // to (3,3), the corner of the inner block, which covers rows and columns 1 to 3.
  TapCell(4, 3);
  TapCell(3, 3);
  ASSERT_EQ((std::pair{g.board.nullIndexX, g.board.nullIndexY}), (std::pair{3, 3}));
  PaintSolved();
  TapTag("checkButton");
  EXPECT_TRUE(Shown("EndScreen"));
  EXPECT_TRUE(engine().log().Contains("game is finish because of unsuccess"));
  // The earlier win raised the progress from 0 to 1, and losing level 1 leaves it there.
  EXPECT_EQ(ProgressBytes(), ProgressStream(1));
}

TEST_F(GameSceneTest, EqualSizesMatchOnlyTheWholeBoard) {
  StoreProgress(3);
  Load();
  PaintSolved();
  // Two squares of different colours swapped: the check fails.
  auto* a = Cell(0, 0).GetComponent<platform::SpriteRenderer>();
  auto* b = Cell(2, 1).GetComponent<platform::SpriteRenderer>();
  // Swapping two equal colours would leave the board solved. If (0,0) and (2,1) match, (2,2) is
  // taken instead, and the assertion below stops the test should that match too.
  if (a->sprite == b->sprite) b = Cell(2, 2).GetComponent<platform::SpriteRenderer>();
  ASSERT_NE(a->sprite, b->sprite);
  std::swap(a->sprite, b->sprite);
  TapTag("checkButton");
  EXPECT_TRUE(Shown("EndScreen"));
  EXPECT_FALSE(Game().isPlaying);

  TapTag("repeat");
  EXPECT_TRUE(engine().log().Contains("repeat"));
  // Loads the scene afresh for the second half, which shows that the same level is won when
  // nothing is swapped.
  Load();
  PaintSolved();
  TapTag("checkButton");
  EXPECT_TRUE(Shown("SuccessScreen"));
}

// One win: the stored state before it, and the state, text and next level expected after it.
struct WinCase {
  const char* what;
  int progress;
  // The "choiceLevel" preference, or nullopt to leave it unwritten, in which case the highest
  // level is played.
  std::optional<int> chosen;
  int played;
  int progressAfter;
  // nullopt expects a read with default -1 to give -1, which holds both for a missing preference
  // and for a stored -1.
  std::optional<int> chosenAfter;
  const char* text;
  int next;
};

class WinTest : public GameSceneTest, public ::testing::WithParamInterface<WinCase> {};

TEST_P(WinTest, WinStoresProgressAndShowsTheSuccessScreen) {
  const WinCase& c = GetParam();
  StoreProgress(c.progress);
  if (c.chosen) engine().prefs().SetInt("choiceLevel", *c.chosen);
  Load();
  ASSERT_EQ(Game().level, c.played);
  PaintSolved();
  TapTag("checkButton");
  EXPECT_TRUE(Shown("SuccessScreen"));
  EXPECT_FALSE(Shown("EndScreen"));
  EXPECT_EQ(Object("SuccessText").GetComponent<platform::Text>()->text, c.text);
  EXPECT_EQ(ProgressBytes(), ProgressStream(c.progressAfter));
  // Progress rises only when the highest level is won and is not the last. Winning an older level
  // again, or level 29, leaves the file as it was.
  bool raised = c.progressAfter != c.progress;
  // No case uses -100, so getting it back shows that a win without new progress does not write the
  // "level" preference.
  EXPECT_EQ(engine().prefs().GetInt("level", -100), raised ? c.progressAfter : -100);
  EXPECT_EQ(Calls("SetGameLevel " + std::to_string(c.progressAfter)), raised ? 1 : 0);
  EXPECT_EQ(engine().prefs().GetInt("choiceLevel", -1), c.chosenAfter.value_or(-1));
  EXPECT_EQ(Calls("ShowVideo"), 1);

  TapTag("startNewLevel");
  EXPECT_TRUE(engine().log().Contains("startNewLevel"));
  EXPECT_EQ(Game().level, c.next);
  EXPECT_TRUE(Game().isPlaying);
  EXPECT_FALSE(Shown("SuccessScreen"));
  // Load clears the recorded calls before its first frame, so the two requests are that frame's
  // and the new level's.
  EXPECT_EQ(Calls("ShowBannerAd"), 2) << "the banner is asked for again";
}

// "chosen3" is a replay: progress stays at 10 while the choice moves from 3 to 4, which is played
// next. The cases at 29 stay on the last level and show the closing text. A stored choice of -1
// counts as no choice.
INSTANTIATE_TEST_SUITE_P(
    Levels, WinTest,
    ::testing::Values(WinCase{"highest5", 5, std::nullopt, 5, 6, std::nullopt, "Level Up!", 6},
                      WinCase{"highest28", 28, std::nullopt, 28, 29, std::nullopt, "Level Up!", 29},
                      WinCase{"chosen28", 28, 28, 28, 29, 29, "Level Up!", 29},
                      WinCase{"highest29", 29, std::nullopt, 29, 29, std::nullopt,
                              "Congratulations!\nCompleted all levels", 29},
                      WinCase{"chosen29", 29, 29, 29, 29, 29, "Congratulations!\nCompleted all levels", 29},
                      WinCase{"chosen3", 10, 3, 3, 10, 4, "Level Up!", 4},
                      WinCase{"choiceMinus1", 2, -1, 2, 3, std::nullopt, "Level Up!", 3}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// One lost game and the seconds expected after the gift. `left` takes effect only for a loss by
// "check"; a loss by "time" has the clock at 0.
struct GiftCase {
  int level;
  const char* howLost;  // "time" or "check"
  float left;           // seconds left when checked
  float after;          // seconds after the gift
};

class GiftTest : public GameSceneTest, public ::testing::WithParamInterface<GiftCase> {};

TEST_P(GiftTest, RewardedVideoResumesTheLostGame) {
  const GiftCase& c = GetParam();
  StoreProgress(c.level);
  Load();
  game& g = Game();
  PopInAll();
  // Read after the pop-in has run for 8 seconds, so this is the time left at that point and not
  // the level's full limit.
  float limit = g.countdownTo;
  if (std::string(c.howLost) == "time") {
    // The cast drops a fraction of a second. The three extra frames make up for it, take the clock
    // below zero and give the frame that ends the game.
    Frames(static_cast<int>(limit) + 3, 1.0f);
  } else {
    // This frame and the first of the tap's leave `left` seconds when the check runs.
    Frames(1, g.countdownTo - 1.0f / 60 - c.left);
    TapTag("checkButton");
  }
  ASSERT_TRUE(Shown("EndScreen"));
  // The address of one square is enough to tell a resumed board from a newly built one.
  auto* board = &Cell(0, 0);

  TapTag("rewardedVideo");
  EXPECT_EQ(Calls("ShowRewardedVideo"), 1);
  // Called directly because RecordingServices only notes the request for a video and never reports
  // one as watched.
  g.RewardedVideoGift();
  EXPECT_TRUE(g.isPlaying);
  EXPECT_FALSE(Shown("EndScreen"));
  EXPECT_EQ(&Cell(0, 0), board) << "the same board";
  EXPECT_NEAR(g.countdownTo, c.after, 0.001);
  // One more frame shows that the clock runs again and that the text follows it.
  Frames(1);
  EXPECT_EQ(Count(), FormatWhole(c.after - 1.0f / 60));
}

// The expected gain is not a flat 30 s: 0 becomes 30 and 5 becomes 35, but 40 becomes 50 and 60
// stays at 60.
INSTANTIATE_TEST_SUITE_P(Levels, GiftTest,
                         ::testing::Values(GiftCase{12, "time", 0, 30}, GiftCase{12, "check", 40, 50},
                                           GiftCase{16, "check", 5, 35}, GiftCase{8, "check", 60, 60}),
                         [](const auto& testCase) {
                           // Builds names such as "level12_check_40". Test names must be unique
                           // and free of dots, hence the cast of the seconds to int.
                           return "level" + std::to_string(testCase.param.level) + "_" + testCase.param.howLost + "_" +
                                  std::to_string(static_cast<int>(testCase.param.left));
                         });

TEST_F(GameSceneTest, GiftOnMovesIsCappedAndIgnoredUnlessAGameWasLost) {
  StoreProgress(20);
  Load();
  game& g = Game();
  // Ten slides back and forth on the bottom row of the 6 by 6 board bring the budget from 200 to
  // 190.
  for (int i = 0; i < 10; ++i) TapCell(5, g.board.nullIndexY == 5 ? 4 : 5);
  ASSERT_EQ(Count(), "190");
  g.RewardedVideoGift();
  EXPECT_EQ(Count(), "190") << "no lost game: nothing granted";
  // The board as dealt does not show the target, so the check loses the game and makes the gift
  // valid.
  TapTag("checkButton");
  ASSERT_TRUE(Shown("EndScreen"));
  g.RewardedVideoGift();
  EXPECT_EQ(Count(), "200") << "capped at the level's limit";
  EXPECT_TRUE(g.isPlaying);

  // An early check stops the pop-in; the gift lets it finish.
  StoreProgress(5);
  // Loading replaces the scene and the game object in it. `g` must not be used from here on, so
  // the code below looks the game up again.
  Load();
  Frames(20);
  // Level 5 has 36 target squares. Below that index the pop-in is still under way, which the rest
  // of this test depends on.
  ASSERT_LT(Game().board.k, 36);
  TapTag("checkButton");
  ASSERT_TRUE(Shown("EndScreen"));
  Game().RewardedVideoGift();
  PopInAll();
  for (auto& square : Game().board.targetSquareList)
    EXPECT_EQ(square->transform.localScale, Game().board.targetScaleforTargetSquare);
}

TEST_F(GameSceneTest, ButtonsOfTheScreensLeaveOrLink) {
  Load();
  TapTag("pauseButton");
  // The stages button belongs to the pause screen, so the game has to be paused before its tag can
  // be found.
  TapTag("stagesButton");
  EXPECT_EQ(engine().prefs().GetString("page"), "game1");
  EXPECT_EQ(Calls("HideBannerAd"), 1);
  EXPECT_EQ(engine().ActiveSceneName(), "stageScene");

  // Load also empties the recorded calls, so the banner counts below start from zero in each part.
  Load();
  PaintSolved();
  TapTag("checkButton");
  TapTag("googlePlay");
  EXPECT_EQ(backend.TakeOpenedUrls(), std::vector<std::string>{"market://details?id=com.tintaro.game"});
  // Marks earlier lines as read, so that a mention of "homeScene" counts only if it came from the
  // tap that follows.
  engine().log().TakeNew();
  TapTag("home");
  EXPECT_EQ(Calls("HideBannerAd"), 1);
  // Accepts either outcome of the request: the home scene is active, or a new log line names it.
  auto askedForHome = [&] {
    return engine().ActiveSceneName() == "homeScene" || engine().log().UnreadContains("homeScene");
  };
  EXPECT_TRUE(askedForHome());

  Load();
  engine().log().TakeNew();
  // The second member of the queued frame is the back key; no touches go with it.
  backend.QueueFrame({{}, true});
  Frames(1);
  EXPECT_TRUE(askedForHome()) << "the back key";
  EXPECT_EQ(Calls("HideBannerAd"), 0) << "the back key leaves the banner";
}

TEST_F(GameSceneTest, WhileNotPlayingTheBoardAndItsButtonsAreIgnored) {
  // Level 7 has a clock, so the test can also see whether time passes while the game is not
  // playing.
  StoreProgress(7);
  Load();
  game& g = Game();
  TapTag("pauseButton");
  ASSERT_FALSE(g.isPlaying);
  // Take the pause screen away without resuming, so that taps reach the board and its buttons.
  Object("PauseScreen").SetActive(false);
  // Next to the empty cell at (4,4), so this square would slide if the game were playing.
  auto* left = &Cell(4, 3);
  std::string count = Count();
  Tap(*left);
  TapTag("backgroundColorButton");
  TapTag("checkButton");
  TapTag("pauseButton");
  // Amounts to 60 seconds, enough to change the shown count if the clock were running.
  Frames(120, 0.5f);
  EXPECT_EQ(&Cell(4, 3), left);
  // The default "none" comes back only if the theme button has written nothing.
  EXPECT_EQ(engine().prefs().GetString("backgroundColor", "none"), "none");
  EXPECT_FALSE(Shown("EndScreen"));
  EXPECT_FALSE(Shown("PauseScreen"));
  EXPECT_EQ(Count(), count) << "the clock stands still";
  EXPECT_EQ(Calls("ShowVideo"), 0);
}

TEST_F(GameSceneTest, AChoiceLevelThatIsNoLevelPlaysTheHighestLevel) {
  StoreProgress(4);
  // Levels run from 0 to 29, so 45 must be passed over in favour of the stored progress.
  engine().prefs().SetInt("choiceLevel", 45);
  Load();
  EXPECT_EQ(Game().level, 4);
  EXPECT_TRUE(engine().log().Contains("\"choiceLevel\" holds 45"));
  PaintSolved();
  TapTag("checkButton");
  // The win still counts for the level really played: progress goes from 4 to 5, while the
  // unusable choice is not touched.
  EXPECT_EQ(engine().prefs().GetInt("choiceLevel", 0), 45) << "left alone, not raised";
  EXPECT_EQ(ProgressBytes(), ProgressStream(5));
}

TEST_F(GameSceneTest, DamagedProgressFileIsRecoveredFromThePreference) {
  std::ofstream(ProgressFile(), std::ios::binary) << "not a progress file";
  // A win that raises the progress writes this preference beside the file, which makes it a second
  // copy to recover from.
  engine().prefs().SetInt("level", 7);
  Load();
  EXPECT_EQ(Game().level, 7);
  // The recovered level is written back at once, so the next start finds a sound file. The damaged
  // one is kept under another name.
  EXPECT_EQ(ProgressBytes(), ProgressStream(7));
  EXPECT_TRUE(engine().log().Contains("damaged"));
  int aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data.path()))
    aside += entry.path().filename().string().rfind("Tintaro.dat.damaged-", 0) == 0;
  EXPECT_EQ(aside, 1);
}

TEST_F(GameSceneTest, SetUpAgainLeavesNothingOfTheFirstBoard) {
  Load();
  game& g = Game();
  // References, not raw pointers: a Ref tests false once its object is destroyed, so it can be
  // asked safely after the set-up has run again.
  std::vector<platform::Ref<platform::SceneObject>> first;
  for (auto& row : g.board.squareList) first.insert(first.end(), row.begin(), row.end());
  first.insert(first.end(), g.board.targetSquareList.begin(), g.board.targetSquareList.end());
  // Called by hand to run the set-up twice on one game object, as going to the next level does.
  g.Start();
  for (auto& square : first) EXPECT_FALSE(square);
  Frames(1);
  EXPECT_EQ(Object("Board").transform.childCount(), 16);
  EXPECT_EQ(Object("TargetHolder").transform.childCount(), 4);
  // These tables are filled during set-up and would hold 60 and 10 entries if the second run added
  // to the first.
  EXPECT_EQ(g.levels.size(), 30u);
  EXPECT_EQ(g.positions.size(), 5u);
  EXPECT_EQ(g.board.k, 0);
}

// Runs the same scene as if on Android, which makes the emulated Android host available among the
// engine's services.
class AndroidGameSceneTest : public GameSceneTest {
 protected:
  AndroidGameSceneTest() : GameSceneTest(platform::RuntimePlatform::Android) {}
};

TEST_F(AndroidGameSceneTest, RewardedVideoOfflineShowsTheNetworkToast) {
  Load();
  TapTag("checkButton");
  ASSERT_TRUE(Shown("EndScreen"));
  // Set just before the tap, so that the lost game before it is played with the network state
  // unchanged.
  backend.SetReachability(platform::Reachability::NotReachable);
  TapTag("rewardedVideo");
  EXPECT_EQ(Calls("ShowRewardedVideo"), 0);
  auto* host = engine().services().Get<platform::EmulatedAndroidHost>();
  // The toast may still be pending when the tap returns, so the list is read only once the host
  // has finished its work.
  host->WaitUntilIdle();
  EXPECT_EQ(host->ShownToasts(), std::vector<std::string>{"Please, check your network connection."});
}

}  // namespace
}  // namespace puzzle
