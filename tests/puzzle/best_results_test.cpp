/*
 * Checks the file of best results per level through its load and record functions. One test feeds
 * results in sequence and then reads the file back; the other starts from unusable text and
 * expects an empty result, the old file renamed and recording to work again.
 */
#include "puzzle/best_results.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace {

using puzzle::BestResult;

TEST(BestResults, OnlyABetterResultReplacesTheKeptOne) {
  testing_support::TempDir dir;
  platform::Log log;
  auto file = puzzle::BestResultsPath(dir.path().string());
  struct Step {
    int level;
    BestResult result;
    bool kept;
  };
  // Order matters, as a step is judged against what earlier ones kept. Fewer moves win, so 20
  // stays against 25 and against an equal 20 but gives way to 12. More seconds left win, so 10
  // stays against 4 and gives way to 31.
  const Step steps[] = {
      {0, {BestResult::Kind::Moves, 20}, true},        {0, {BestResult::Kind::Moves, 25}, false},
      {0, {BestResult::Kind::Moves, 20}, false},       {0, {BestResult::Kind::Moves, 12}, true},
      {7, {BestResult::Kind::SecondsLeft, 10}, true},  {7, {BestResult::Kind::SecondsLeft, 4}, false},
      {7, {BestResult::Kind::SecondsLeft, 31}, true},
  };
  for (const Step& s : steps)
    EXPECT_EQ(puzzle::RecordBestResult(file, s.level, s.result, log), s.kept) << s.level << " " << s.result.value;
  auto kept = puzzle::LoadBestResults(file, log);
  // Checked before indexing, since operator[] on a map would add a missing level.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Describe(), "12 moves");
  EXPECT_EQ(kept[7].Describe(), "31 s left");
  EXPECT_EQ((BestResult{BestResult::Kind::Moves, 1}.Describe()), "1 move");
}

TEST(BestResults, ADamagedFileIsSetAsideAndTheRecordsStartAgain) {
  const char* damaged[] = {
      "", "{", "[]", "{\"levels\":[]}", "{\"levels\":{\"x\":{\"moves\":3}}}", "{\"levels\":{\"30\":{\"moves\":3}}}",
      "{\"levels\":{\"2\":{\"moves\":-1}}}", "{\"levels\":{\"2\":{\"moves\":\"3\"}}}", "{\"levels\":{\"2\":{}}}",
  };
  for (const char* text : damaged) {
    testing_support::TempDir dir;
    platform::Log log;
    auto file = puzzle::BestResultsPath(dir.path().string());
    std::ofstream(file) << text;
    EXPECT_TRUE(puzzle::LoadBestResults(file, log).empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(file)) << text;
    int aside = 0;
    // rfind from position 0 tests for the prefix, and the comparison adds 0 or 1.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      aside += entry.path().filename().string().rfind("bestResults.json.damaged-", 0) == 0;
    EXPECT_EQ(aside, 1) << text;
    EXPECT_TRUE(puzzle::RecordBestResult(file, 2, {BestResult::Kind::Moves, 9}, log)) << text;
    EXPECT_EQ(puzzle::LoadBestResults(file, log).at(2).value, 9) << text;
  }
}

}  // namespace
