/*
 * Checks how a race's colours are drawn and how colour lists are turned into text and back. A
 * board is drawn first and the target is then drawn from that board with the same generator, so
 * the order of the two calls matters for repeatable results. The tests pin rules that hold for
 * several seeds rather than one particular drawing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/engine/random.h"
#include "puzzle/colors.h"
#include "race/race_colors.h"

namespace race {
namespace {

TEST(ColorDraws, BoardOfSideFiveEndsEveryGroupInYellowAndTheBoardInGray) {
  for (std::uint64_t seed : {1u, 2u, 77u, 4096u}) {
    platform::Random random(seed);
    // 25 entries are three groups of eight plus the gray one, so the groups end at 7, 15 and 23.
    auto board = DrawRaceBoardColors(random, 5);
    ASSERT_EQ(board.size(), 25u) << "seed " << seed;
    EXPECT_EQ(board[7], "yellow");
    EXPECT_EQ(board[15], "yellow");
    EXPECT_EQ(board[23], "yellow");
    EXPECT_EQ(board[24], "gray");
    std::map<std::string, int> counts;
    for (const auto& name : board) ++counts[name];
    for (const char* word : words::kColorWords) EXPECT_EQ(counts[word], 3) << word << ", seed " << seed;

    auto target = DrawRaceTargetColors(random, board, 3);
    ASSERT_EQ(target.size(), 9u);
    EXPECT_EQ(std::count(target.begin(), target.end(), "gray"), 0);
    // Drawn without replacement: no colour more often than the board has it.
    std::map<std::string, int> used;
    for (const auto& name : target) EXPECT_LE(++used[name], counts[name]) << name;
  }
}

TEST(ColorDraws, SameSeedGivesTheSameColors) {
  platform::Random a(9), b(9);
  auto boardA = DrawRaceBoardColors(a, 5), boardB = DrawRaceBoardColors(b, 5);
  // Equal boards are not enough: the target draws that follow match only if both generators were
  // advanced equally.
  EXPECT_EQ(boardA, boardB);
  EXPECT_EQ(DrawRaceTargetColors(a, boardA, 3), DrawRaceTargetColors(b, boardB, 3));
}

TEST(ColorTexts, JoinAndSplitAtEveryComma) {
  EXPECT_EQ(JoinColors({"blue"}), "blue");
  EXPECT_EQ(JoinColors({"blue", "red", "gray"}), "blue,red,gray");
  EXPECT_EQ(SplitColors("blue,red"), (std::vector<std::string>{"blue", "red"}));
  EXPECT_EQ(SplitColors("blue,,red,"), (std::vector<std::string>{"blue", "", "red", ""}));
  EXPECT_EQ(SplitColors(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace race
