/*
 * Checks the colour draws from fixed seeds, then the text forms that carry them, and last the
 * check that decides whether a waiting match may be joined. The draws feed the later cases: a
 * board is drawn first, its target is drawn from it, and both are joined with commas before they
 * are judged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "matchmaking/colour_draws.h"
#include "matchmaking/match_record.h"
#include "platform/engine/random.h"

namespace matchmaking {
namespace {

TEST(ColourDraws, BoardOfSideFiveEndsEveryGroupInYellowAndTheBoardInGray) {
  for (std::uint64_t seed : {1u, 2u, 77u, 4096u}) {
    platform::Random random(seed);
    auto board = DrawBoardColours(random, 5);
    ASSERT_EQ(board.size(), 25u) << "seed " << seed;
    // Indexes 7, 15 and 23 close three groups of eight, and index 24 is the one cell left over: 3
    // * 8 + 1 = 25.
    EXPECT_EQ(board[7], "yellow");
    EXPECT_EQ(board[15], "yellow");
    EXPECT_EQ(board[23], "yellow");
    EXPECT_EQ(board[24], "gray");
    std::map<std::string, int> counts;
    for (const auto& name : board) ++counts[name];
    for (const auto& word : ColourWords()) EXPECT_EQ(counts[word], 3) << word << ", seed " << seed;

    auto target = DrawTargetColours(random, board, 3);
    ASSERT_EQ(target.size(), 9u);
    EXPECT_EQ(std::count(target.begin(), target.end(), "gray"), 0);
    // Drawn without replacement: no colour more often than the board has it.
    std::map<std::string, int> used;
    // A colour the board has three times passes at 1, 2 and 3 and fails at 4; a name missing from
    // the board counts as 0 and fails at once.
    for (const auto& name : target) EXPECT_LE(++used[name], counts[name]) << name;
  }
}

TEST(ColourDraws, SameSeedGivesTheSameColours) {
  platform::Random a(9), b(9);
  auto boardA = DrawBoardColours(a, 5), boardB = DrawBoardColours(b, 5);
  EXPECT_EQ(boardA, boardB);
  // Both generators have already drawn a board, so this also needs that draw to leave them in the
  // same state.
  EXPECT_EQ(DrawTargetColours(a, boardA, 3), DrawTargetColours(b, boardB, 3));
}

TEST(ColourTexts, JoinAndSplitAtEveryComma) {
  EXPECT_EQ(JoinColours({"blue"}), "blue");
  EXPECT_EQ(JoinColours({"blue", "red", "gray"}), "blue,red,gray");
  EXPECT_EQ(SplitColours("blue,red"), (std::vector<std::string>{"blue", "red"}));
  // Empty parts are kept, so three commas give four names, and an empty text gives one empty name,
  // not an empty list.
  EXPECT_EQ(SplitColours("blue,,red,"), (std::vector<std::string>{"blue", "", "red", ""}));
  EXPECT_EQ(SplitColours(""), (std::vector<std::string>{""}));
}

TEST(MatchRecord, TextHasTheFieldsInOrderWithoutBlanks) {
  EXPECT_EQ(MatchRecordText("12/22/2026 23:05:09", "blue,gray", "red", 3),
            "{\"Datetime\":\"12/22/2026 23:05:09\",\"gameColors\":\"blue,gray\",\"targetColors\":\"red\","
            "\"state\":\"waiting\",\"userOpenStar\":\"3\",\"userOtherStar\":\"\"}");
}

TEST(MatchRecord, OnlySoundWaitingRecordsMayBeJoined) {
  platform::Random random(5);
  auto boardList = DrawBoardColours(random, 5);
  const std::string board = JoinColours(boardList);
  const std::string target = JoinColours(DrawTargetColours(random, boardList, 3));
  auto swapped = boardList;
  // Swapping keeps the 25 names and their counts, so only the place of gray is wrong.
  std::swap(swapped[0], swapped[24]);
  struct Case {
    std::string gameColors, targetColors, star;
    bool sound;
  };
  // Stars are accepted at both ends, 0 and 5. Rows that replace a first name cut the text at its
  // first comma, so the number of names stays at 25 or 9 and the length cannot be the reason for
  // refusal.
  const Case cases[] = {
      {board, target, "0", true},
      {board, target, "5", true},
      {board, target, "6", false},
      {board, target, "", false},
      {board, target, "three", false},
      {board, target, "-1", false},
      {board + ",blue", target, "2", false},                   // 26 names
      {JoinColours(swapped), target, "2", false},             // gray not last
      {"gray," + board.substr(board.find(',') + 1), target, "2", false},  // gray twice
      {board, target + ",red", "2", false},                   // 10 names
      {board, "gray" + target.substr(target.find(',')), "2", false},    // gray in the target
      {board, "black" + target.substr(target.find(',')), "2", false},   // unknown name
      {"", "", "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!WaitingMatchProblem(c.gameColors, c.targetColors, c.star).has_value(), c.sound)
        << c.gameColors << " | " << c.targetColors << " | " << c.star;
}

}  // namespace
}  // namespace matchmaking
