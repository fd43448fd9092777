/*
 * Covers the drawing of board and target colours, and the comma-separated text form of a colour
 * list. The random generator is passed from the board draw on to the target draw, which also takes
 * the finished board as its source. Fixed seeds keep the draws repeatable, while the checks look
 * at counts and positions that must hold whatever the order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/engine/random.h"
#include "puzzle/colors.h"
#include "race/race_colours.h"

namespace race {
namespace {

TEST(ColourDraws, BoardOfSideFiveEndsEveryGroupInYellowAndTheBoardInGray) {
  for (std::uint64_t seed : {1u, 2u, 77u, 4096u}) {
    platform::Random random(seed);
    auto board = DrawRaceBoardColours(random, 5);
    ASSERT_EQ(board.size(), 25u) << "seed " << seed;
    EXPECT_EQ(board[7], "yellow");
    EXPECT_EQ(board[15], "yellow");
    EXPECT_EQ(board[23], "yellow");
    EXPECT_EQ(board[24], "gray");
    std::map<std::string, int> counts;
    for (const auto& name : board) ++counts[name];
    for (const char* word : words::kColorWords) EXPECT_EQ(counts[word], 3) << word << ", seed " << seed;

    auto target = DrawRaceTargetColours(random, board, 3);
    ASSERT_EQ(target.size(), 9u);
    // The target may use the 24 coloured entries but not the empty cell's gray.
    EXPECT_EQ(std::count(target.begin(), target.end(), "gray"), 0);
    // Drawn without replacement: no colour more often than the board has it.
    std::map<std::string, int> used;
    // The count is raised before it is compared, so a fourth use of a colour that the board holds
    // three times fails right there.
    for (const auto& name : target) EXPECT_LE(++used[name], counts[name]) << name;
  }
}

TEST(ColourDraws, SameSeedGivesTheSameColours) {
  platform::Random a(9), b(9);
  auto boardA = DrawRaceBoardColours(a, 5), boardB = DrawRaceBoardColours(b, 5);
  EXPECT_EQ(boardA, boardB);
  EXPECT_EQ(DrawRaceTargetColours(a, boardA, 3), DrawRaceTargetColours(b, boardB, 3));
}

TEST(ColourTexts, JoinAndSplitAtEveryComma) {
  EXPECT_EQ(JoinColours({"blue"}), "blue");
  EXPECT_EQ(JoinColours({"blue", "red", "gray"}), "blue,red,gray");
  EXPECT_EQ(SplitColours("blue,red"), (std::vector<std::string>{"blue", "red"}));
  // Three commas give four pieces, so neighbouring and trailing commas yield empty entries instead
  // of being dropped.
  EXPECT_EQ(SplitColours("blue,,red,"), (std::vector<std::string>{"blue", "", "red", ""}));
  EXPECT_EQ(SplitColours(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace race
