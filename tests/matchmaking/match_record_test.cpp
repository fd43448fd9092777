#include <gtest/gtest.h>

#include "matchmaking/match_record.h"
#include "platform/engine/random.h"
#include "race/race_colours.h"

namespace matchmaking {
namespace {

using race::DrawRaceBoardColours;
using race::DrawRaceTargetColours;
using race::JoinColours;

TEST(MatchRecord, TextHasTheFieldsInOrderWithoutBlanks) {
  EXPECT_EQ(MatchRecordText("12/22/2026 23:05:09", "blue,gray", "red", 3),
            "{\"Datetime\":\"12/22/2026 23:05:09\",\"gameColors\":\"blue,gray\",\"targetColors\":\"red\","
            "\"state\":\"waiting\",\"userOpenStar\":\"3\",\"userOtherStar\":\"\"}");
}

TEST(MatchRecord, OnlySoundWaitingRecordsMayBeJoined) {
  platform::Random random(5);
  auto boardList = DrawRaceBoardColours(random, 5);
  const std::string board = JoinColours(boardList);
  const std::string target = JoinColours(DrawRaceTargetColours(random, boardList, 3));
  auto swapped = boardList;
  std::swap(swapped[0], swapped[24]);
  struct Case {
    std::string gameColors, targetColors, star;
    bool sound;
  };
  const Case cases[] = {
      {board, target, "0", true},
      {board, target, "5", true},
      {board, target, "6", false},
      {board, target, "", false},
      {board, target, "three", false},
      {board, target, "-1", false},
      {board + ",blue", target, "2", false},                              // 26 names
      {JoinColours(swapped), target, "2", false},                         // gray not last
      {"gray," + board.substr(board.find(',') + 1), target, "2", false},  // gray twice
      {board, target + ",red", "2", false},                               // 10 names
      {board, "gray" + target.substr(target.find(',')), "2", false},      // gray in the target
      {board, "black" + target.substr(target.find(',')), "2", false},     // unknown name
      {"", "", "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!WaitingMatchProblem(c.gameColors, c.targetColors, c.star).has_value(), c.sound)
        << c.gameColors << " | " << c.targetColors << " | " << c.star;
}

}  // namespace
}  // namespace matchmaking
