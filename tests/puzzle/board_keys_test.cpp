// The keyboard on the single-player board, the glide of a slide, and the hints beside the
// count (the level's number, the last 10 seconds or moves).
#include <gtest/gtest.h>

#include "game_scene_fixture.h"
#include "platform/engine/draw_order.h"
#include "platform/engine/player_options.h"
#include "puzzle/number_format.h"
#include "puzzle/play_hints.h"

namespace puzzle {
namespace {

using platform::Key;

class BoardKeysTest : public GameSceneTest {
 protected:
  void Press(Key key) {
    backend.QueueFrame({{}, false, {key}});
    Frames(1);
  }
  std::pair<int, int> Empty() { return {Game().board.nullIndexX, Game().board.nullIndexY}; }
  PlayHints& Hints() { return *engine().FindObjectOfType<PlayHints>(); }
};

TEST_F(BoardKeysTest, ArrowsSlideTheSquareOnThatSideOfTheGapIntoIt) {
  Load();
  const int last = Game().size - 1;
  // The gap starts at the bottom right: nothing lies right of it or below it.
  struct Step {
    Key key;
    std::pair<int, int> empty;
  };
  const Step steps[] = {
      {Key::Left, {last, last}},         {Key::Up, {last, last}},       {Key::Right, {last, last - 1}},
      {Key::Down, {last - 1, last - 1}}, {Key::Left, {last - 1, last}}, {Key::Up, {last, last}},
      {Key::Tab, {last, last}},
  };
  for (const Step& s : steps) {
    Press(s.key);
    EXPECT_EQ(Empty(), s.empty) << platform::KeyName(s.key);
  }
}

TEST_F(BoardKeysTest, ASlideGlidesInTheDrawingOnlyAndJumpsWithReducedMotion) {
  for (bool reduced : {false, true}) {
    engine().prefs().SetInt(platform::option_keys::kReducedMotion, reduced ? 1 : 0);
    Load();
    const int last = Game().size - 1;
    platform::SceneObject& square = Cell(last, last - 1);
    platform::Vector3 before = square.transform.position();
    Press(Key::Right);
    // The game, the driver and the ray cast see the new cell at once.
    platform::Vector3 after = square.transform.position();
    ASSERT_NE(after.x, before.x);
    platform::Vector3 drawn = platform::DrawnPosition(square);
    if (reduced) {
      EXPECT_EQ(drawn.x, after.x);
    } else {
      EXPECT_GT(std::abs(drawn.x - after.x), 0.1f * std::abs(after.x - before.x)) << "still on its way";
      EXPECT_LT(std::abs(drawn.x - after.x), std::abs(after.x - before.x));
    }
    Frames(6);  // 0.1 s
    EXPECT_EQ(platform::DrawnPosition(square).x, after.x);
  }
}

TEST_F(BoardKeysTest, EnterChecksPPausesAndResumesTSwitchesTheTheme) {
  Load();
  bool light = Shown("WhiteBackground");
  Press(Key::T);
  EXPECT_NE(Shown("WhiteBackground"), light);
  Press(Key::P);
  EXPECT_TRUE(Shown("PauseScreen"));
  EXPECT_FALSE(Game().isPlaying);
  Press(Key::Right);
  EXPECT_EQ(Empty(), (std::pair{Game().size - 1, Game().size - 1})) << "no slide while paused";
  Press(Key::P);
  EXPECT_FALSE(Shown("PauseScreen"));
  EXPECT_TRUE(Game().isPlaying);
  // The board as dealt does not show the target: the check loses the level, as a tap would.
  Press(Key::Enter);
  EXPECT_TRUE(Shown("EndScreen"));
  Press(Key::P);
  EXPECT_FALSE(Shown("PauseScreen")) << "a finished game does not pause";
}

TEST_F(BoardKeysTest, TheBoardShowsItsLevelAndTheCountWarnsInItsLast10) {
  Load();
  EXPECT_EQ(Object("LevelText").GetComponent<platform::Text>()->text, "Level 1");
  EXPECT_FALSE(Hints().warning);

  // Level 12 (index 11): a clock.
  engine().prefs().SetInt("choiceLevel", 11);
  Load();
  EXPECT_EQ(Object("LevelText").GetComponent<platform::Text>()->text, "Level 12");
  auto* count = Object("CountText").GetComponent<platform::Text>();
  platform::Color32 normal = count->color;
  float limit = Game().countdownTo;
  Frames(static_cast<int>(limit) - 12, 1.0f);
  EXPECT_FALSE(Hints().warning);
  EXPECT_EQ(count->color, normal);
  Frames(3, 1.0f);
  EXPECT_TRUE(Hints().warning);
  EXPECT_EQ(count->color, PlayHints::kWarningColor);
  EXPECT_EQ(Count(), FormatWhole(Game().countdownTo)) << "the text stays the game's";
  Frames(1, 0.25f);
  EXPECT_GT(Object("CountText").transform.localScale.x, 1.0f) << "pulsing";
  Frames(20, 1.0f);  // the clock runs out
  EXPECT_FALSE(Hints().warning);
  EXPECT_EQ(count->color, normal);
  EXPECT_EQ(Object("CountText").transform.localScale.x, 1.0f);

  // Level 19 (index 18): a move budget, counted down by slides back and forth.
  engine().prefs().SetInt("choiceLevel", 18);
  Load();
  for (int i = 0; i < 200 && Game().isPlaying && Game().countdownTo > 10; ++i)
    Press(Empty().second == Game().size - 1 ? Key::Right : Key::Left);
  EXPECT_EQ(Game().countdownTo, 10);
  EXPECT_TRUE(Hints().warning);
  EXPECT_EQ(Object("CountText").GetComponent<platform::Text>()->color, PlayHints::kWarningColor);
}

}  // namespace
}  // namespace puzzle
