// The rules that stand alone: level table, geometry, colour draws, slides, the match rule, the
// count formats and the preference readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/engine/random.h"
#include "platform/prefs/preferences.h"
#include "puzzle/board_rules.h"
#include "puzzle/choice_level.h"
#include "puzzle/colors.h"
#include "puzzle/geometry.h"
#include "puzzle/levels.h"
#include "puzzle/number_format.h"
#include "support/temp_dir.h"
#include "words/preference_keys.h"

namespace {

using puzzle::Cell;
using Grid = std::vector<std::vector<std::string>>;

// A row holds the target's size, the board's size and, if the level is limited, the limit: level
// 12 is {2, 4, 50}, a 2 by 2 target on a 4 by 4 board with a limit of 50. The row doesn't tell
// seconds from moves; LimitKindOf decides that from the level's index.
TEST(LevelTable, EveryRowAsPublished) {
  const std::vector<std::vector<int>> expected = {
      {2, 4},      {3, 5},      {4, 6},      {4, 4},      {5, 5},      {6, 6},      {2, 4, 100}, {3, 5, 100},
      {4, 6, 100}, {4, 4, 100}, {5, 5, 100}, {6, 6, 100}, {2, 4, 50},  {3, 5, 50},  {4, 6, 50},  {4, 4, 50},
      {5, 5, 50},  {6, 6, 50},  {2, 4, 200}, {3, 5, 200}, {4, 6, 200}, {4, 4, 200}, {5, 5, 200}, {6, 6, 200},
      {2, 4, 150}, {3, 5, 150}, {4, 6, 150}, {4, 4, 150}, {5, 5, 150}, {6, 6, 150}};
  EXPECT_EQ(puzzle::MakeLevelTable(), expected);
  // Levels 6 to 17 count seconds, 18 to 29 moves, the first six nothing.
  using puzzle::LimitKind;
  for (int level = 0; level < puzzle::kLevelCount; ++level)
    EXPECT_EQ(puzzle::LimitKindOf(level), level >= 18  ? LimitKind::Moves
                                          : level >= 6 ? LimitKind::Seconds
                                                       : LimitKind::None)
        << level;
  // Index 30 is one past the last level and must not fall into the Moves range that starts at 18.
  EXPECT_EQ(puzzle::LimitKindOf(30), LimitKind::None);
  EXPECT_EQ(puzzle::LimitOf(expected[5]), 0);
  EXPECT_EQ(puzzle::LimitOf(expected[17]), 50);
}

// Floats are compared exactly, without a tolerance, so a formula that lands merely close to these
// values fails. The layout isn't symmetric: at size 2 the columns lie at -1.35 and 1.285.
TEST(Geometry, PositionsAreTheHandPlacedSinglePrecisionValues) {
  struct Axes {
    int n;
    std::vector<float> x, y;
  };
  const std::vector<Axes> table = {
      {2, {-1.35f, 1.285f}, {1.371f, -1.26f}},
      {3, {-1.812f, -0.03f, 1.75f}, {1.8f, 0.016f, -1.767f}},
      {4, {-2.034f, -0.6975f, 0.6375f, 1.975f}, {2.0505f, 0.7125f, -0.625f, -1.96f}},
      {5, {-2.186f, -1.1f, -0.014f, 1.072f, 2.15f}, {2.21f, 1.125f, 0.04f, -1.04f, -2.125f}},
      {6, {-2.26f, -1.35f, -0.45f, 0.45f, 1.35f, 2.26f}, {2.3f, 1.4f, 0.5f, -0.4f, -1.3f, -2.2f}}};
  auto positions = puzzle::MakePositions();
  ASSERT_EQ(positions.size(), 5u);
  for (const Axes& a : table) {
    // Sizes start at 2, so size n is at index n - 2 and size 6 is the fifth and last grid.
    const auto& grid = positions[a.n - 2];
    ASSERT_EQ(grid.size(), std::size_t(a.n));
    for (int r = 0; r < a.n; ++r) {
      ASSERT_EQ(grid[r].size(), std::size_t(a.n));
      // The column picks x and the row picks y, and y falls as the row grows. At size 2, row 1,
      // column 0 is (-1.35, -1.26, -1).
      for (int c = 0; c < a.n; ++c)
        EXPECT_EQ(grid[r][c], (platform::Vector3{a.x[c], a.y[r], -1})) << a.n << " " << r << "," << c;
    }
    EXPECT_EQ(puzzle::PositionsFor(a.n), grid);
  }
  const std::vector<std::pair<float, float>> scales = {
      {0.4f, 1.7f}, {0.6f, 1.15f}, {0.8f, 0.8625f}, {0.8f, 0.7f}, {0.8f, 0.6f}};
  auto made = puzzle::MakeScales();
  ASSERT_EQ(made.size(), scales.size());
  for (std::size_t i = 0; i < scales.size(); ++i) {
    EXPECT_EQ(made[i].x, scales[i].first);
    EXPECT_EQ(made[i].y, scales[i].second);
  }
  const std::vector<float> center = {0.72f, 0.88f, 0.98f, 1.46f, 1.48f, 1.5f};
  auto centers = puzzle::MakeCenterScales();
  ASSERT_EQ(centers.size(), center.size());
  for (std::size_t i = 0; i < center.size(); ++i) {
    EXPECT_EQ(centers[i].x, center[i]);
    EXPECT_EQ(centers[i].y, center[i]);
  }
}

std::map<std::string, int> Count(const std::vector<std::string>& words) {
  std::map<std::string, int> counts;
  for (const auto& w : words) ++counts[w];
  return counts;
}

TEST(ColorDraws, BoardColorsHaveTheirCountsAndYellowClosesEveryGroup) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    platform::Random random(seed);
    for (int n : {4, 5, 6}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " n " + std::to_string(n));
      auto colors = puzzle::DrawBoardColors(n, random);
      ASSERT_EQ(colors.size(), std::size_t(n * n));
      EXPECT_EQ(colors.back(), "gray");
      auto counts = Count(colors);
      EXPECT_EQ(counts["gray"], 1);
      // The board is dealt in groups of eight different words. A 4 by 4 board has two groups, with
      // the last word replaced by gray at index 15; 5 by 5 has three groups and gray at 24; 6 by 6
      // has four groups, three extra words at 32 to 34 and gray at 35.
      for (int group = 0; group < n - 2; ++group) {
        std::vector<std::string> words(colors.begin() + 8 * group, colors.begin() + 8 * group + 8);
        if (group * 8 + 7 == n * n - 1) continue;  // the 4-board's second yellow became the empty cell
        EXPECT_EQ(words[7], "yellow") << "group " << group;
        EXPECT_EQ(Count(words).size(), 8u) << "group " << group;
      }
      for (const char* color : words::kColorWords) {
        // With n = 4, seven colours twice and yellow once make 15 squares plus gray; with n = 5,
        // eight colours three times make 24 plus gray. With n = 6 the three extra words raise some
        // counts above 4, so only a lower bound holds.
        int expected = n == 4 ? (std::string(color) == "yellow" ? 1 : 2) : n == 5 ? 3 : 4;
        if (n == 6)
          EXPECT_GE(counts[color], expected) << color;
        else
          EXPECT_EQ(counts[color], expected) << color;
      }
    }
  }
}

TEST(ColorDraws, TargetComesFromTheBoardAndHoldsGrayOnlyWhenAsLargeAsIt) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    platform::Random random(seed);
    for (auto [t, n] : std::vector<std::pair<int, int>>{{2, 4}, {3, 5}, {4, 6}, {4, 4}, {5, 5}, {6, 6}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " t " + std::to_string(t));
      auto board = puzzle::DrawBoardColors(n, random);
      // The target draw takes its words out of the pool it is given, so it gets a copy and the
      // board stays whole for the comparison: with t = 3 and n = 5, 9 of 25 words leave and 16
      // remain.
      auto pool = board;
      auto target = puzzle::DrawTargetColors(pool, t, random);
      ASSERT_EQ(target.size(), std::size_t(t * t));
      EXPECT_EQ(pool.size(), board.size() - target.size());
      auto boardCounts = Count(board), targetCounts = Count(target);
      // A target that asks for more squares of a colour than the board has could never be built.
      for (auto& [color, count] : targetCounts) EXPECT_LE(count, boardCounts[color]) << color;
      if (t < n) {
        EXPECT_EQ(targetCounts.count("gray"), 0u);
      } else {
        EXPECT_EQ(targetCounts, boardCounts) << "a rearrangement of the board";
        EXPECT_EQ(target.back(), "gray");
      }
    }
  }
}

TEST(ColorDraws, SameSeedReplaysTheSameBoardAndTarget) {
  auto draw = [](std::uint64_t seed) {
    platform::Random random(seed);
    auto board = puzzle::DrawBoardColors(5, random);
    auto pool = board;
    auto target = puzzle::DrawTargetColors(pool, 3, random);
    return std::make_pair(board, target);
  };
  EXPECT_EQ(draw(42), draw(42));
  EXPECT_NE(draw(42), draw(43));
}

TEST(ColorSpriteTable, ColorWordsAndGraySetTheSpriteNullHidesOthersDoNothing) {
  using puzzle::ColorEffect;
  for (const char* color : words::kColorWords) EXPECT_EQ(puzzle::ColorEffectOf(color), ColorEffect::Sprite);
  EXPECT_EQ(puzzle::ColorEffectOf("gray"), ColorEffect::Sprite);
  EXPECT_EQ(puzzle::ColorEffectOf("null"), ColorEffect::Hide);
  for (const char* other : {"black", "", "Blue", "grey"}) EXPECT_EQ(puzzle::ColorEffectOf(other), ColorEffect::Nothing);
}

TEST(SlideRule, NeighboursInTheirOrderAndNeverBeyondTheBoard) {
  struct Case {
    Cell empty;
    std::vector<Cell> expected;
  };
  // The order is right, left, down, up, with cells off the board left out: (1, 2) on a 4 by 4
  // board gives all four, the corner (3, 3) only left and up. Slide depends on this order when
  // names repeat.
  for (const Case& c :
       {Case{{3, 3}, {{3, 2}, {2, 3}}}, Case{{0, 0}, {{0, 1}, {1, 0}}}, Case{{1, 2}, {{1, 3}, {1, 1}, {2, 2}, {0, 2}}},
        Case{{0, 3}, {{0, 2}, {1, 3}}}, Case{{3, 0}, {{3, 1}, {2, 0}}}}) {
    auto got = puzzle::SlideNeighbours(c.empty, 4);
    EXPECT_EQ(got, c.expected) << c.empty.row << "," << c.empty.column;
  }
}

TEST(SlideRule, OnlyANeighbourMovesAndTheFirstInOrderWinsAmongEqualSquares) {
  Grid start = {{"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "gray"}};
  struct Case {
    std::string tapped;
    std::optional<Cell> moved;
  };
  // The empty cell is (2, 2), so "h" to its left and "f" above it can move. "e" is only diagonal,
  // "g" shares the row but lies two cells away, and "gray" is the empty square itself.
  for (const Case& c : {Case{"h", Cell{2, 1}}, Case{"f", Cell{1, 2}}, Case{"e", std::nullopt}, Case{"g", std::nullopt},
                        Case{"gray", std::nullopt}}) {
    Grid grid = start;
    Cell empty{2, 2};
    auto moved = puzzle::Slide(grid, empty, c.tapped);
    EXPECT_EQ(moved, c.moved) << c.tapped;
    if (!c.moved) {
      EXPECT_EQ(grid, start);
      EXPECT_EQ(empty, (Cell{2, 2}));
    } else {
      // The returned cell is where the square came from, which is now the empty one.
      EXPECT_EQ(empty, *c.moved);
      EXPECT_EQ(grid[2][2], c.tapped);
      EXPECT_EQ(grid[c.moved->row][c.moved->column], "gray");
    }
  }
  // Colour names repeat: with "red" right and left of the empty cell, the right one moves.
  Grid grid = {{"red", "gray", "red"}, {"x", "red", "x"}, {"x", "x", "x"}};
  Cell empty{0, 1};
  EXPECT_EQ(puzzle::Slide(grid, empty, std::string("red")), (Cell{0, 2}));
}

TEST(MatchRule, EqualSizesCompareEveryCellButTheEmptyOne) {
  // The target is a flat list, row by row: cell (r, c) of a 4 by 4 target is word 4 * r + c.
  const std::vector<std::string> target = {"red",    "blue",      "green", "pink", "blue", "red",    "yellow", "orange",
                                           "purple", "turquoise", "green", "pink", "red",  "orange", "blue",   "gray"};
  Grid board;
  for (int r = 0; r < 4; ++r)
    board.push_back(std::vector<std::string>(target.begin() + 4 * r, target.begin() + 4 * r + 4));
  EXPECT_TRUE(puzzle::BoardMatches(board, {3, 3}, target, 4));
  Grid dark = board;
  dark[3][3] = "black";
  EXPECT_TRUE(puzzle::BoardMatches(dark, {3, 3}, target, 4)) << "the empty cell's look is not compared";
  // Any two squares of different colours swapped, in any row or column, fail.
  for (auto [a, b] :
       std::vector<std::pair<Cell, Cell>>{{{0, 0}, {0, 1}}, {{1, 3}, {2, 3}}, {{3, 0}, {0, 3}}, {{2, 2}, {3, 2}}}) {
    Grid swapped = board;
    std::swap(swapped[a.row][a.column], swapped[b.row][b.column]);
    // Swapping two squares of one colour would leave a board that rightly matches, so the pair has
    // to differ.
    ASSERT_NE(swapped, board);
    EXPECT_FALSE(puzzle::BoardMatches(swapped, {3, 3}, target, 4)) << a.row << a.column << " " << b.row << b.column;
  }
  // The empty square moved away from the bottom right leaves a coloured square where "gray" is due.
  Grid moved = board;
  std::swap(moved[3][3], moved[3][2]);
  EXPECT_FALSE(puzzle::BoardMatches(moved, {3, 2}, target, 4));
}

TEST(MatchRule, InnerBlockIgnoresTheRingAndRejectsTheEmptyCellInside) {
  // The target is centred on the board: the block starts at (4 - 2) / 2 = 1, so its words belong
  // to (1, 1), (1, 2), (2, 1) and (2, 2).
  const std::vector<std::string> target = {"red", "blue", "green", "red"};
  auto boardWith = [](Cell empty) {
    Grid board(4, std::vector<std::string>(4, "pink"));
    board[1][1] = "red", board[1][2] = "blue", board[2][1] = "green", board[2][2] = "red";
    // Set last, so that an empty cell inside the block replaces the colour there.
    board[empty.row][empty.column] = "gray";
    return board;
  };
  for (Cell ring : {Cell{3, 3}, Cell{0, 0}, Cell{0, 2}, Cell{2, 0}, Cell{3, 1}, Cell{1, 3}})
    EXPECT_TRUE(puzzle::BoardMatches(boardWith(ring), ring, target, 2)) << ring.row << "," << ring.column;
  // The exemption of the empty cell at equal sizes doesn't extend to an inner block, or a block
  // with a hole would count as solved.
  for (Cell inside : {Cell{1, 1}, Cell{2, 2}, Cell{1, 2}})
    EXPECT_FALSE(puzzle::BoardMatches(boardWith(inside), inside, target, 2)) << inside.row << "," << inside.column;
  Grid wrong = boardWith({3, 3});
  wrong[2][2] = "blue";
  EXPECT_FALSE(puzzle::BoardMatches(wrong, {3, 3}, target, 2));
}

TEST(CountFormats, WholeNumbersAndGeneralForm) {
  struct Case {
    float value;
    const char* whole;
    const char* general;
  };
  // FormatWhole rounds to the nearest whole number, so 99.5 gives 100, and drops the sign of a
  // zero result. FormatGeneral keeps the fraction at single precision: 57.49f printed with all its
  // digits as a double would not end after the 9.
  for (const Case& c :
       {Case{100, "100", "100"}, Case{99.5f, "100", "99.5"}, Case{57.49f, "57", "57.49"}, Case{0.3f, "0", "0.3"},
        Case{-0.2f, "0", "-0.2"}, Case{-0.0f, "0", "0"}, Case{42.25f, "42", "42.25"}, Case{200, "200", "200"}}) {
    EXPECT_EQ(puzzle::FormatWhole(c.value), c.whole) << c.value;
    EXPECT_EQ(puzzle::FormatGeneral(c.value), c.general) << c.value;
  }
}

TEST(PreferenceReadings, ChosenLevelAndTheme) {
  testing_support::TempDir dir;
  platform::Preferences prefs(dir.path() / "p.json", [](const std::string&) {});
  // Both defaults are read before the first write, since the store keeps a key once it is set.
  EXPECT_FALSE(puzzle::ReadChoiceLevel(prefs).level) << "absent counts as no chosen level";
  EXPECT_TRUE(words::IsLightTheme(prefs));
  struct Case {
    int stored;
    std::optional<int> level, rejected;
  };
  // A stored -1 means no choice and isn't reported, while 30 and -7, outside 0 to 29, yield no
  // level and come back in rejected.
  for (const Case& c : {Case{-1, std::nullopt, std::nullopt}, Case{0, 0, std::nullopt}, Case{29, 29, std::nullopt},
                        Case{30, std::nullopt, 30}, Case{-7, std::nullopt, -7}}) {
    prefs.SetInt("choiceLevel", c.stored);
    auto got = puzzle::ReadChoiceLevel(prefs);
    EXPECT_EQ(got.level, c.level) << c.stored;
    EXPECT_EQ(got.rejected, c.rejected) << c.stored;
  }
  // Once a value is stored only "white" is light; an unknown word such as "blue" counts as dark.
  for (auto [value, light] :
       std::vector<std::pair<const char*, bool>>{{"white", true}, {"black", false}, {"", false}, {"blue", false}}) {
    prefs.SetString("backgroundColor", value);
    EXPECT_EQ(words::IsLightTheme(prefs), light) << value;
  }
}

}  // namespace
