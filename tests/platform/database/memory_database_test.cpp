/*
 * Holds the in-memory database to much the same behaviour as the HTTP client, with no server and
 * no waiting. Plain writes change the stored tree inside the call, while read completions,
 * subscription reports and the ends of conditional writes wait in the queue until RunPending. A
 * test can therefore check both that nothing is delivered inside a call and exactly what one run
 * of the queue delivers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "platform/database/memory_database.h"

namespace {

using platform::DatabaseJson;
using platform::DatabaseReference;
using platform::DatabaseResult;

class MemoryDatabaseTest : public ::testing::Test {
 protected:
  MemoryDatabaseTest() {
    // The empty path is the root, so each test starts from this whole tree. The matches are out of
    // order to make the sorting visible, and count sits among them as a text, not a number.
    db.Seed({}, DatabaseJson::parse(R"({
      "Games": {"count": "5", "10": {"state": "waiting"}, "2": {"state": "playing"}, "3": {"state": "waiting"}},
      "NewGame": {"GameName": "Tile Rush", "GameLink": "market://details?id=x"},
      "number": 7})"));
  }
  DatabaseReference root() { return db.Root(); }
  // The result a read delivers on the next run of the queue.
  DatabaseResult ReadNow(const std::function<void(platform::ReadDone)>& read) {
    std::optional<DatabaseResult> result;
    read([&](const DatabaseResult& r) { result = r; });
    EXPECT_FALSE(result) << "a read completes later, never inside the call";
    // One run has to be enough: the callback writes to a local of this function, and there is no
    // second run to wait for.
    queue.RunPending();
    EXPECT_TRUE(result);
    return result.value_or(DatabaseResult::Failure("no completion"));
  }

  platform::MainThreadQueue queue;
  platform::Log log;
  // Declared after the queue and the log because it is built on them.
  platform::MemoryDatabase db{queue, log};
};

TEST_F(MemoryDatabaseTest, ReadsCompleteOnceWithNothingAValueOrAMapInOrder) {
  auto plain = [&](const DatabaseReference& ref) { return ReadNow([&](auto done) { ref.Read(done); }); };
  EXPECT_TRUE(plain(root().Child("players")).IsNothing());
  DatabaseResult text = plain(root().Child("Games").Child("count"));
  ASSERT_TRUE(text.HasValue());
  EXPECT_TRUE(text.Snapshot().IsText());
  EXPECT_EQ(text.Snapshot().AsText(), "5");
  EXPECT_EQ(text.Snapshot().Key(), "count");
  DatabaseResult number = plain(root().Child("number"));
  EXPECT_TRUE(number.Snapshot().IsNumber());
  EXPECT_EQ(number.Snapshot().AsInteger(), 7);
  // A stored number can be read as text too, so a caller need not know which of the two was
  // written.
  EXPECT_EQ(number.Snapshot().AsText(), "7");

  DatabaseResult games = plain(root().Child("Games"));
  std::vector<std::string> keys;
  for (const auto& child : games.Snapshot().Children()) keys.push_back(child.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "3", "10", "count"}));
  EXPECT_EQ(games.Snapshot().Child("10")->Child("state")->AsText(), "waiting");
  // An absent child is an empty result, to be tested before it is dereferenced as in the line
  // above.
  EXPECT_FALSE(games.Snapshot().Child("11"));

  // Matches 3 and 10 are waiting and the limit keeps the last, 10. The count entry is a plain text
  // with no state below it, so it cannot match.
  DatabaseResult waiting = ReadNow(
      [&](auto done) { root().Child("Games").OrderByChild("state").EqualTo("waiting").LimitToLast(1).Read(done); });
  ASSERT_TRUE(waiting.HasValue());
  ASSERT_EQ(waiting.Snapshot().Children().size(), 1u);
  EXPECT_TRUE(waiting.Snapshot().HasChild("10"));
  EXPECT_TRUE(ReadNow([&](auto done) { root().Child("Games").OrderByKey().EqualTo("4").Read(done); }).IsNothing());

  // An unreachable database must still complete the read, with a reason, and not leave the caller
  // waiting.
  db.SetReachable(false);
  DatabaseResult failed = plain(root().Child("number"));
  EXPECT_TRUE(failed.IsFailure());
  EXPECT_FALSE(failed.Error().empty());
}

TEST_F(MemoryDatabaseTest, WritesTextNumbersAndRawJsonAndRefusesBadInputAtTheCall) {
  DatabaseReference game = root().Child("Games").Child("11");
  game.WriteRawJson(R"({"state":"waiting","userOtherStar":""})");
  game.Child("userOtherStar").WriteNumber(4);
  root().Child("Games").Child("count").WriteText("11");
  // The queue has not run yet: writes take effect inside the call and in order, so the 4 has
  // replaced the text from the raw JSON.
  EXPECT_EQ(db.Stored({"Games", "11"}), DatabaseJson::parse(R"({"state":"waiting","userOtherStar":4})"));
  EXPECT_EQ(db.Stored({"Games", "count"}), "11");

  // The first text is cut off; the second is valid JSON but has a dot in a key. Both throw before
  // anything is stored, which the check of state further down confirms.
  EXPECT_THROW(game.WriteRawJson("{\"state\":"), std::invalid_argument);
  EXPECT_THROW(game.WriteRawJson(R"({"a.b":1})"), std::invalid_argument);
  for (const char* key : {"", "a/b", "a.b", "$x", "[", "tab\there"})
    EXPECT_THROW(root().Child(key), std::invalid_argument) << key;
  // The key is a good one here; the reference belongs to no database. That is a mistake in the
  // program, hence logic_error and not invalid_argument.
  EXPECT_THROW(DatabaseReference().Child("players"), std::logic_error);
  EXPECT_THROW(root().OrderByKey().LimitToLast(0), std::invalid_argument);
  EXPECT_EQ(db.Stored({"Games", "11", "state"}), "waiting");

  db.SetReachable(false);
  // The dropped write does not throw: the stored value stays "11" and the log names the path.
  root().Child("Games").Child("count").WriteText("12");
  EXPECT_EQ(db.Stored({"Games", "count"}), "11");
  EXPECT_TRUE(log.Contains("database write to /Games/count dropped"));
}

TEST_F(MemoryDatabaseTest, SubscriptionsReportTheValueOnceAndThenEveryRealChange) {
  std::vector<std::string> reports;
  root().Child("Games").Child("3").Child("state").Subscribe(
      [&](const DatabaseResult& r) { reports.push_back(r.HasValue() ? r.Snapshot().AsText() : "nothing"); });
  EXPECT_TRUE(reports.empty());
  queue.RunPending();
  EXPECT_EQ(reports, std::vector<std::string>{"waiting"});

  // The five writes below come before the queue runs, so each report must carry the value from the
  // time of its write. Comparing only when the queue runs would report "finish-True" alone and
  // lose "playing".
  DatabaseReference game = root().Child("Games").Child("3");
  game.Child("state").WriteText("playing");
  game.Child("state").WriteText("playing");                             // the same again: no report
  root().Child("Games").Child("2").Child("state").WriteText("closed");  // another match
  game.WriteRawJson(R"({"state":"playing","userOtherStar":2})");        // the parent, state unchanged
  game.Child("state").WriteText("finish-True");
  queue.RunPending();
  EXPECT_EQ(reports, (std::vector<std::string>{"waiting", "playing", "finish-True"}));
}

TEST_F(MemoryDatabaseTest, ConditionalWritesRaiseACounterAndCanGiveUp) {
  DatabaseReference count = root().Child("Games").Child("count");
  auto raise = [](const DatabaseResult& current) -> std::optional<DatabaseJson> {
    if (!current.HasValue()) return std::nullopt;
    return std::to_string(std::stoi(current.Snapshot().AsText()) + 1);
  };
  std::vector<std::string> ends;
  auto done = [&](bool committed, const DatabaseResult& value) {
    // Puts the outcome and the value into one text: "+6" is a commit that stored 6, "-none" a
    // raise that gave up with no value there.
    ends.push_back(std::string(committed ? "+" : "-") + (value.HasValue() ? value.Snapshot().AsText() : "none"));
  };
  // Both raises are issued before the queue runs, yet the second must build on the first: 5
  // becomes 6, then 7. Were both to start from 5, the list would show "+6" twice.
  count.Transact(raise, done);
  count.Transact(raise, done);
  // There is no value here, so raise returns nullopt and nothing is committed.
  root().Child("absent").Transact(raise, done);
  EXPECT_TRUE(ends.empty());
  queue.RunPending();
  EXPECT_EQ(ends, (std::vector<std::string>{"+6", "+7", "-none"}));
  EXPECT_EQ(db.Stored({"Games", "count"}), "7");
}

}  // namespace
