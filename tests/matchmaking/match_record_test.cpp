/*
 * Checks both ends of a match record: the text written for a new waiting match, and the test a
 * record must pass before it is joined. ParseWaitingMatch answers with either a MatchHandOver or a
 * text that says why the record is refused. Boards and targets come from the race code with a
 * fixed seed, and the bad records are mostly made by changing one thing in a good one.
 */
#include <gtest/gtest.h>

#include "matchmaking/match_record.h"
#include "platform/database/data_snapshot.h"
#include "platform/engine/random.h"
#include "race/race_colors.h"

namespace matchmaking {
namespace {

using race::DrawRaceBoardColors;
using race::DrawRaceTargetColors;
using race::JoinColors;

TEST(MatchRecord, TextHasTheFieldsInOrderWithoutBlanks) {
  EXPECT_EQ(MatchRecordText("12/22/2026 23:05:09", "blue,gray", "red", 3),
            "{\"Datetime\":\"12/22/2026 23:05:09\",\"gameColors\":\"blue,gray\",\"targetColors\":\"red\","
            "\"state\":\"waiting\",\"userOpenStar\":\"3\",\"userOtherStar\":\"\"}");
}

// A waiting record under the key "4" with these three texts.
platform::DataSnapshot Record(const std::string& gameColors, const std::string& targetColors, const std::string& star) {
  // Datetime and userOtherStar are left out; the sound cases pass without them, so the parser does
  // not ask for them.
  return platform::DataSnapshot(
      "4", {{"gameColors", gameColors}, {"targetColors", targetColors}, {"state", "waiting"}, {"userOpenStar", star}});
}

TEST(MatchRecord, OnlySoundWaitingRecordsMayBeJoined) {
  platform::Random random(5);
  auto boardList = DrawRaceBoardColors(random, 5);
  const std::string board = JoinColors(boardList);
  const std::string target = JoinColors(DrawRaceTargetColors(random, boardList, 3));
  auto swapped = boardList;
  // A 5 by 5 board has 25 names with gray at the end, index 24. The swap moves gray to the front
  // and keeps the names themselves the same, so only the order is wrong.
  std::swap(swapped[0], swapped[24]);
  struct Case {
    std::string gameColors, targetColors, star;
    bool sound;
  };
  // The ratings test both ends of the range: "0" and "5" pass, "-1" and "6" do not. Replacing
  // everything before the first comma changes exactly one colour name.
  const Case cases[] = {
      {board, target, "0", true},
      {board, target, "5", true},
      {board, target, "6", false},
      {board, target, "", false},
      {board, target, "three", false},
      {board, target, "-1", false},
      {board + ",blue", target, "2", false},                              // 26 names
      {JoinColors(swapped), target, "2", false},                          // gray not last
      {"gray," + board.substr(board.find(',') + 1), target, "2", false},  // gray twice
      {board, target + ",red", "2", false},                               // 10 names
      {board, "gray" + target.substr(target.find(',')), "2", false},      // gray in the target
      {board, "black" + target.substr(target.find(',')), "2", false},     // unknown name
      {"", "", "1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        std::holds_alternative<race::MatchHandOver>(ParseWaitingMatch(Record(c.gameColors, c.targetColors, c.star))),
        c.sound)
        << c.gameColors << " | " << c.targetColors << " | " << c.star;

  platform::DatabaseJson lacking = Record(board, target, "2").Json();
  lacking.erase("targetColors");
  EXPECT_EQ(std::get<std::string>(ParseWaitingMatch(platform::DataSnapshot("4", lacking))),
            "it lacks gameColors, targetColors or userOpenStar as texts");
  // The field is present again but holds a number, which is refused just like a missing one.
  lacking["targetColors"] = 7;
  EXPECT_TRUE(std::holds_alternative<std::string>(ParseWaitingMatch(platform::DataSnapshot("4", lacking))));
}

TEST(MatchRecord, ASoundRecordIsReadOnceIntoTheHandOver) {
  platform::Random random(5);
  auto board = DrawRaceBoardColors(random, 5);
  auto target = DrawRaceTargetColors(random, board, 3);
  // The rating goes in as the text "3" and comes out as the number 3, while the colour lists must
  // survive being joined to text and split again.
  auto parsed = ParseWaitingMatch(Record(JoinColors(board), JoinColors(target), "3"));
  ASSERT_TRUE(std::holds_alternative<race::MatchHandOver>(parsed));
  const auto& match = std::get<race::MatchHandOver>(parsed);
  EXPECT_EQ(match.key, "4");
  EXPECT_EQ(match.gameColors, board);
  EXPECT_EQ(match.targetColors, target);
  EXPECT_EQ(match.opponentStar, 3);
}

}  // namespace
}  // namespace matchmaking
