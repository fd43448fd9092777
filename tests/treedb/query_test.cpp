/*
 * Queries run against small trees and their answers are compared with keys worked out by hand. The
 * QueryForms tests run twice over the same node, once with an index on "state" and once without,
 * so an indexed lookup and a plain scan must give the same answer. Run is their usual path: it
 * parses the parameters, finds the children and checks that Count agrees with Find. The last tests
 * compare an indexed tree with an unindexed one after the same pseudo-random writes, and check
 * which parameters the query parser refuses.
 */
#include "treedb/core/tree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace treedb {
namespace {

// The answer's keys, in the order the answer lists them.
std::vector<std::string> Keys(const Value& answer) {
  std::vector<std::string> keys;
  // Find answers null where there is nothing to list, which becomes an empty list here. Any other
  // answer has to be an object, as key() throws on an array or a scalar.
  if (answer.is_null()) return keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Bounds and orderBy are given as JSON text, so a string needs its own quotes inside the C++ ones:
// "\"10\"" is the text 10, while "1" is a number. Limits are bare digits.
Query Make(std::vector<std::pair<std::string, std::string>> parameters) { return ParseQuery(parameters); }

// The children differ on purpose: "count" is a scalar among records, "11" has no "score", "4"
// holds an object as its "state", and the scores mix numbers, booleans and a string. The keys 10
// to 12 tell numeric key order from byte order. A change here shifts the expected lists of most
// tests below.
const Value kGames = {
    {"count", "12"},
    {"1", {{"state", "finish-True"}, {"score", 3}}},
    {"2", {{"state", "waiting"}, {"score", 1}}},
    {"3", {{"state", "playing"}, {"score", 2.5}}},
    {"10", {{"state", "waiting"}, {"score", true}}},
    {"11", {{"state", "closed"}}},
    {"12", {{"state", "waiting"}, {"score", "x"}}},
    {"4", {{"state", {{"nested", 1}}}, {"score", false}}},
};

// Every query form runs against the same node with and without the declared index.
class QueryForms : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam())
      tree_ = std::make_unique<Tree>(std::vector<IndexDeclaration>{{{"Games"}, {"state"}}});
    else
      tree_ = std::make_unique<Tree>();
    // The node is written after the index is declared, so the index has to be filled by the write
    // itself.
    tree_->Set({"Games"}, kGames);
    // Without this check an index that was never built would go unnoticed, since both runs would
    // scan and agree. It is fatal, so the test body does not run on a wrong setup.
    ASSERT_EQ(tree_->IsIndexed({"Games"}, {"state"}), GetParam());
  }
  // The keys a query selects; its count, which builds nothing, must agree with them.
  std::vector<std::string> Run(std::vector<std::pair<std::string, std::string>> parameters) {
    const Query query = Make(std::move(parameters));
    std::vector<std::string> keys = Keys(tree_->Find({"Games"}, query));
    EXPECT_EQ(tree_->Count({"Games"}, query), keys.size());
    return keys;
  }
  std::unique_ptr<Tree> tree_;
};

using Keys_ = std::vector<std::string>;

// Integer keys come first and in order of their number, so "4" precedes "10", then the other keys.
// Both bounds are inclusive: from "4" to "11" gives 4, 10 and 11, and a start past the end gives
// nothing. A scalar or a missing node counts as having no children.
TEST_P(QueryForms, ByKey) {
  EXPECT_EQ(tree_->Count({"Games"}, Query{}), 8u);
  EXPECT_EQ(tree_->Count({"Games", "count"}, Query{}), 0u);
  EXPECT_EQ(tree_->Count({"Nothing"}, Query{}), 0u);
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}}), (Keys_{"1", "2", "3", "4", "10", "11", "12", "count"}));
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"equalTo", "\"10\""}}), (Keys_{"10"}));
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"equalTo", "\"99\""}}), Keys_{});
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"startAt", "\"4\""}, {"endAt", "\"11\""}}), (Keys_{"4", "10", "11"}));
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"startAt", "\"11\""}, {"endAt", "\"4\""}}), Keys_{});
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"limitToFirst", "2"}}), (Keys_{"1", "2"}));
  // The notification read: the last n + 1 children come back with "count" among them.
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"limitToLast", "3"}}), (Keys_{"11", "12", "count"}));
  // A limit above the number of matches is no error: seven keys remain from "2" on, and all seven
  // come back.
  EXPECT_EQ(Run({{"orderBy", "\"$key\""}, {"startAt", "\"2\""}, {"limitToLast", "100"}}),
            (Keys_{"2", "3", "4", "10", "11", "12", "count"}));
}

// Children with an equal "state" are ordered by key, so the three waiting ones come as 2, 10, 12,
// and a limit cuts from either end of that run. An answer keeps this order instead of going back
// to key order.
TEST_P(QueryForms, ByChild) {
  // Absent "state" (count) first, then strings by bytes, then the object.
  EXPECT_EQ(Run({{"orderBy", "\"state\""}}), (Keys_{"count", "11", "1", "3", "2", "10", "12", "4"}));
  // The waiting-match query: the newest waiting match only.
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}, {"limitToLast", "1"}}), (Keys_{"12"}));
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}}), (Keys_{"2", "10", "12"}));
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}, {"limitToFirst", "2"}}), (Keys_{"2", "10"}));
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "\"gone\""}}), Keys_{});
  // A null bound selects the children that lack the ordered child, here only the scalar "count".
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "null"}}), (Keys_{"count"}));
  // "finish-True" lies between the bounds, but "playing" is longer than its prefix "p" and so
  // sorts after it.
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"startAt", "\"f\""}, {"endAt", "\"p\""}}), (Keys_{"1"}));
  // A range open at one end crosses types: with only a start the object of "4" is included, and
  // with only an end, as in the next check, the absent "state" of "count" is.
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"startAt", "\"playing\""}}), (Keys_{"3", "2", "10", "12", "4"}));
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"endAt", "\"closed\""}}), (Keys_{"count", "11"}));
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"startAt", "\"z\""}, {"endAt", "\"a\""}}), Keys_{});
}

TEST_P(QueryForms, ByChildMixedTypesAndByValue) {
  // false, true, numbers, strings; "count" and "11" lack "score" and come first, by key.
  EXPECT_EQ(Run({{"orderBy", "\"score\""}}), (Keys_{"11", "count", "4", "10", "2", "3", "1", "12"}));
  // Integers and fractions share one numeric order, so 2.5 of "3" comes before 3 of "1", and the
  // end bound 3 is itself included.
  EXPECT_EQ(Run({{"orderBy", "\"score\""}, {"startAt", "2"}, {"endAt", "3"}}), (Keys_{"3", "1"}));
  EXPECT_EQ(Run({{"orderBy", "\"score\""}, {"equalTo", "true"}}), (Keys_{"10"}));
  // Ordered by their own values, the scalar "12" under "count" comes before all the records, which
  // are objects.
  EXPECT_EQ(Run({{"orderBy", "\"$value\""}, {"limitToFirst", "1"}}), (Keys_{"count"}));
  EXPECT_EQ(Run({{"orderBy", "\"$value\""}, {"equalTo", "\"12\""}}), (Keys_{"count"}));
}

TEST_P(QueryForms, AnswersCarryTheChildren) {
  const Value answer =
      tree_->Find({"Games"}, Make({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}, {"limitToLast", "1"}}));
  EXPECT_EQ(answer, Value({{"12", {{"score", "x"}, {"state", "waiting"}}}}));
  // A missing node and a scalar one both answer null, not an empty object.
  EXPECT_TRUE(tree_->Find({"Nowhere"}, Make({{"orderBy", "\"$key\""}})).is_null());
  EXPECT_TRUE(tree_->Find({"Games", "count"}, Make({{"orderBy", "\"$key\""}})).is_null());
}

// Each write reaches the index in another way: a changed child, a new record, a deleted one, and
// an update with paths below the node. Of the old waiting records 12 becomes playing, 2 is gone
// and 10 becomes closed, which leaves the new 13 and 14; 15 has no "state" at all.
TEST_P(QueryForms, IndexFollowsWrites) {
  tree_->Set({"Games", "12", "state"}, "playing");
  tree_->Set({"Games", "13"}, {{"state", "waiting"}});
  tree_->Delete({"Games", "2"});
  tree_->Update({"Games"}, {{"10/state", "closed"}, {"14/state", "waiting"}, {"15", {{"x", 1}}}});
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}}), (Keys_{"13", "14"}));
  tree_->Set({"Games", "14"}, "gone");  // a scalar in place of a record
  // Replacing the root never names the indexed node, yet the entry for 14's former record and the
  // one for 13 must go and that of the new "1" must appear.
  tree_->Set({}, Value{{"Games", {{"1", {{"state", "waiting"}}}}}});
  EXPECT_EQ(Run({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}}), (Keys_{"1"}));
}

// Bool() gives false and true, so each TEST_P above runs once scanned and once indexed.
INSTANTIATE_TEST_SUITE_P(IndexedAndScanned, QueryForms, ::testing::Bool());

// The fixed seed makes a failure repeatable. With 2000 writes over 50 keys, each key is rewritten
// about 40 times, so values of different types keep replacing each other and a stale index entry
// would show as a difference.
TEST(Queries, IndexedAndScannedAgreeAfterRandomWrites) {
  Tree indexed(std::vector<IndexDeclaration>{{{"$node"}, {"s"}}});
  Tree scanned;
  std::mt19937 random(7);
  const Value states[] = {nullptr, "a", "b", 1, 2, true, Value{{"o", 1}}};
  for (int i = 0; i < 2000; ++i) {
    const Path path{"n", std::to_string(random() % 50), "s"};
    const Value& value = states[random() % 7];
    indexed.Set(path, value);
    scanned.Set(path, value);
  }
  for (const char* bound : {"null", "\"a\"", "\"b\"", "1", "2", "true"}) {
    const Query query = Make({{"orderBy", "\"s\""}, {"equalTo", bound}});
    EXPECT_EQ(indexed.Find({"n"}, query), scanned.Find({"n"}, query)) << bound;
  }
  const Query all = Make({{"orderBy", "\"s\""}});
  // Keys turns both answers into lists, so this compares the order as well, including how ties
  // between equal values are broken.
  EXPECT_EQ(Keys(indexed.Find({"n"}, all)), Keys(scanned.Find({"n"}, all)));
}

TEST(Queries, BadParametersAreRefused) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> bad = {
      {{"limitToLast", "1"}},        // no orderBy
      {{"equalTo", "\"waiting\""}},  // no orderBy
      {{"orderBy", "$key"}},         // not JSON
      {{"orderBy", "1"}},            // not a text
      {{"orderBy", "\"a.b\""}},      // bad child key
      {{"orderBy", "\"$key\""}, {"limitToLast", "0"}},
      {{"orderBy", "\"$key\""}, {"limitToLast", "-1"}},
      {{"orderBy", "\"$key\""}, {"limitToLast", "1.5"}},
      {{"orderBy", "\"$key\""}, {"limitToLast", "1"}, {"limitToFirst", "1"}},
      {{"orderBy", "\"$key\""}, {"equalTo", "1"}},  // $key bounds are texts
      {{"orderBy", "\"state\""}, {"equalTo", "\"a\""}, {"startAt", "\"a\""}},
      {{"orderBy", "\"state\""}, {"equalTo", "{}"}},
      {{"orderBy", "\"state\""}, {"shallow", "true"}},  // unknown parameter
  };
  for (const auto& parameters : bad) {
    // The message shows the last parameter only, which is why the offending one stands last in
    // most rows; back() also needs every row to hold at least one.
    EXPECT_THROW(ParseQuery(parameters), InvalidInput) << parameters.back().first << "=" << parameters.back().second;
  }
  // No parameters at all is valid and means an ordinary read of the node.
  EXPECT_TRUE(IsPlainRead(ParseQuery({})));
}

}  // namespace
}  // namespace treedb
