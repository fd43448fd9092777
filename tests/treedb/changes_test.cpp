#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

// A subscriber that keeps its value current from change reports, as a client would.
struct Watcher {
  Watcher(Tree& tree, Path at) : path(at), id(tree.Subscribe(at)), value(tree.Get(at)) {}
  // Applies the reports meant for this watcher; returns how many there were.
  int Take(const WriteResult& result) {
    int seen = 0;
    for (const auto& change : result.changes) {
      if (std::find(change.subscribers.begin(), change.subscribers.end(), id) == change.subscribers.end()) continue;
      EXPECT_EQ(change.subscribedPath, path);
      ApplyChange(value, change);
      ++seen;
      last = change;
    }
    return seen;
  }
  Path path;
  SubscriptionId id;
  Value value;
  Change last;
};

class Changes : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.Set({}, {{"Games", {{"count", "1"}, {"1", {{"state", "waiting"}, {"userOtherStar", ""}}}}}});
  }
  // Every watcher's value must equal a fresh read after each write.
  void Check(std::vector<Watcher*> watchers) {
    for (auto* w : watchers) EXPECT_EQ(w->value, tree.Get(w->path)) << FormatPath(w->path);
  }
  Tree tree;
};

TEST_F(Changes, WritesBelowAtAndAboveASubscription) {
  Watcher state(tree, {"Games", "1", "state"});
  Watcher match(tree, {"Games", "1"});
  Watcher root(tree, {});
  Watcher other(tree, {"Games", "2"});
  std::vector<Watcher*> all{&state, &match, &root, &other};

  // At the state: put "/" for it, put "state" for the match, put "Games/1/state" for the root.
  auto result = tree.Set({"Games", "1", "state"}, "playing");
  EXPECT_EQ(state.Take(result), 1);
  EXPECT_EQ(state.last.kind, ChangeKind::Put);
  EXPECT_TRUE(state.last.relativePath.empty());
  EXPECT_EQ(state.last.data, "playing");
  EXPECT_EQ(match.Take(result), 1);
  EXPECT_EQ(match.last.relativePath, Path{"state"});
  EXPECT_EQ(root.Take(result), 1);
  EXPECT_EQ(root.last.relativePath, (Path{"Games", "1", "state"}));
  EXPECT_EQ(other.Take(result), 0);
  Check(all);

  // Above the state: the whole match replaced; the state watcher gets its new value only.
  result = tree.Set({"Games", "1"}, {{"state", "closed"}, {"userOtherStar", 3}});
  EXPECT_EQ(state.Take(result), 1);
  EXPECT_EQ(state.last.data, "closed");
  EXPECT_EQ(match.Take(result), 1);
  EXPECT_EQ(root.Take(result), 1);
  Check(all);

  // Above, but the state keeps its value: no report for the state watcher.
  result = tree.Set({"Games", "1"}, {{"state", "closed"}});
  EXPECT_EQ(state.Take(result), 0);
  EXPECT_EQ(match.Take(result), 1);
  EXPECT_EQ(root.Take(result), 1);
  Check(all);

  // Deleting the match reports null to both watchers below.
  result = tree.Delete({"Games"});
  EXPECT_EQ(state.Take(result), 1);
  EXPECT_TRUE(state.value.is_null());
  EXPECT_EQ(match.Take(result), 1);
  EXPECT_EQ(root.Take(result), 1);
  Check(all);
}

TEST_F(Changes, RewritingTheSameValueReportsNothing) {
  Watcher state(tree, {"Games", "1", "state"});
  Watcher games(tree, {"Games"});
  EXPECT_TRUE(tree.Set({"Games", "1", "state"}, "waiting").changes.empty());
  EXPECT_TRUE(tree.Update({"Games"}, {{"1/state", "waiting"}, {"count", "1"}}).changes.empty());
  EXPECT_TRUE(tree.Delete({"Games", "9"}).changes.empty());
}

TEST_F(Changes, UpdatesAreOnePatchAboveAndPutsOrPatchesBelow) {
  Watcher games(tree, {"Games"});
  Watcher root(tree, {});
  Watcher state(tree, {"Games", "1", "state"});
  Watcher match(tree, {"Games", "1"});
  Watcher star(tree, {"Games", "1", "userOtherStar"});

  const auto result = tree.Update({"Games"}, {{"1/state", "playing"}, {"1/userOtherStar", 4}, {"count", "1"}});
  EXPECT_EQ(games.Take(result), 1);
  EXPECT_EQ(games.last.kind, ChangeKind::Patch);
  EXPECT_TRUE(games.last.relativePath.empty());
  EXPECT_EQ(games.last.data, Value({{"1/state", "playing"}, {"1/userOtherStar", 4}}));  // count unchanged
  EXPECT_EQ(root.Take(result), 1);
  EXPECT_EQ(root.last.kind, ChangeKind::Patch);
  EXPECT_EQ(root.last.relativePath, Path{"Games"});
  EXPECT_EQ(match.Take(result), 1);
  EXPECT_EQ(match.last.kind, ChangeKind::Patch);
  EXPECT_EQ(match.last.data, Value({{"state", "playing"}, {"userOtherStar", 4}}));
  EXPECT_EQ(state.Take(result), 1);
  EXPECT_EQ(state.last.kind, ChangeKind::Put);
  EXPECT_EQ(star.Take(result), 1);
  Check({&games, &root, &state, &match, &star});
  EXPECT_EQ(result.written, Value({{"1/state", "playing"}, {"1/userOtherStar", 4}, {"count", "1"}}));
}

TEST_F(Changes, AppliedReportsKeepKeyOrder) {
  Watcher games(tree, {"Games"});
  games.Take(tree.Set({"Games", "0", "state"}, "waiting"));  // sorts before "1" and "count"
  games.Take(tree.Update({"Games"}, {{"10/state", "closed"}, {"2/state", "playing"}}));
  EXPECT_EQ(games.value, tree.Get({"Games"}));  // equal, member order included
  EXPECT_EQ(games.value.begin().key(), "0");
}

TEST_F(Changes, SubscribersOfOnePathShareOneReport) {
  Watcher a(tree, {"Games", "1", "state"});
  Watcher b(tree, {"Games", "1", "state"});
  auto result = tree.Set({"Games", "1", "state"}, "playing");
  ASSERT_EQ(result.changes.size(), 1u);
  EXPECT_EQ(result.changes[0].subscribers.size(), 2u);
  tree.Unsubscribe(a.id);
  tree.Unsubscribe(a.id);  // twice is harmless
  result = tree.Set({"Games", "1", "state"}, "closed");
  ASSERT_EQ(result.changes.size(), 1u);
  EXPECT_EQ(result.changes[0].subscribers, std::vector<SubscriptionId>{b.id});
  tree.Unsubscribe(b.id);
  EXPECT_TRUE(tree.Set({"Games", "1", "state"}, "waiting").changes.empty());
  EXPECT_EQ(tree.SubscriptionCount(), 0u);
}

TEST_F(Changes, BadWritesChangeNothing) {
  Watcher games(tree, {"Games"});
  const Value before = tree.Get({});
  EXPECT_THROW(tree.Set({"Games", "2"}, {{"bad.key", 1}}), InvalidInput);
  EXPECT_THROW(tree.Update({"Games"}, {{"2", 1}, {"2/x", 1}}), InvalidInput);
  EXPECT_THROW(tree.Update({"Games"}, {{"", 1}}), InvalidInput);
  EXPECT_THROW(tree.Update({"Games"}, Value::array({1})), InvalidInput);
  EXPECT_THROW(tree.Update({"Games"}, {{"3", 1}, {"a$b", 1}}), InvalidInput);
  Value deep = 1;
  for (int i = 0; i < 32; ++i) deep = Value{{"k", deep}};
  EXPECT_THROW(tree.Set({"Games"}, deep), InvalidInput);  // 1 + 32 keys
  EXPECT_NO_THROW(tree.Set({"Deep"}, Value(deep["k"])));
  tree.Delete({"Deep"});
  EXPECT_EQ(tree.Get({}), before);
}

TEST(Normalize, ArraysNullsAndEmptyObjects) {
  EXPECT_EQ(Normalize(Value::parse(R"([5, null, {"a": {}}, [1]])"), 0), Value::parse(R"({"0": 5, "3": {"0": 1}})"));
  EXPECT_TRUE(Normalize(Value::parse(R"({"a": {"b": null}})"), 0).is_null());
  // Members in key order at every level, also below a level that is in order already, and
  // the same whether the value is copied or taken apart.
  const std::string mixed = R"({"a": {"z": 1, "10": 2, "9": [null, {"y": {}, "x": 3}]}, "b": 4})";
  const std::string sorted = R"({"a":{"9":{"1":{"x":3}},"10":2,"z":1},"b":4})";
  const Value input = Value::parse(mixed);
  EXPECT_EQ(Normalize(input, 0).dump(), sorted);
  EXPECT_EQ(Normalize(Value::parse(mixed), 0).dump(), sorted);
  EXPECT_EQ(input, Value::parse(mixed));  // a copied value is left as it was
  Tree tree;
  tree.Set({"a", "b"}, 1);
  tree.Delete({"a", "b"});
  EXPECT_TRUE(tree.Get({}).is_null());  // the emptied parent is gone too
  tree.Set({"a"}, "scalar");
  tree.Set({"a", "b"}, 2);  // a write below a scalar replaces it
  EXPECT_EQ(tree.Get({}), Value({{"a", {{"b", 2}}}}));
}

TEST(Tags, FollowTheValueAndGateConditionalWrites) {
  Tree tree;
  const std::string absent = tree.Tag({"Games", "count"});
  EXPECT_EQ(absent, ComputeTag(nullptr));
  auto first = tree.SetIfTag({"Games", "count"}, "0", absent);
  ASSERT_TRUE(first.written);
  EXPECT_NE(first.tag, absent);
  EXPECT_EQ(first.tag, tree.Tag({"Games", "count"}));
  // A second writer holding the old tag loses and learns the current value and tag.
  auto second = tree.SetIfTag({"Games", "count"}, "1", absent);
  EXPECT_FALSE(second.written);
  EXPECT_EQ(second.current, "0");
  EXPECT_EQ(second.tag, first.tag);
  EXPECT_EQ(tree.Get({"Games", "count"}), "0");
  EXPECT_NE(ComputeTag("0"), ComputeTag(0));
  // A value's tag is the tag of its text, which is what reads answer with.
  for (const char* text : {R"({"a":"\u00e9\"\\\n\u0001/","b":[1.5,-0.0,1e300,null,true]})", "null", "\"\""}) {
    const Value value = Value::parse(text);
    EXPECT_EQ(ComputeTag(value), TagOfText(value.dump())) << text;
  }
}

}  // namespace
}  // namespace treedb

namespace treedb {
namespace {

TEST(ParseJson, LargeObjectsRepeatedKeysAndDeepNesting) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"last\",\"k50\":{\"a\":[1,{\"b\":null}]}}";
  const Value parsed = ParseJson(text);
  EXPECT_EQ(parsed.size(), 100u);
  EXPECT_EQ(parsed["k5"], "last");
  EXPECT_EQ(parsed["k50"], Value::parse(R"({"a":[1,{"b":null}]})"));
  EXPECT_EQ(parsed.begin().key(), "k0");  // members keep their order
  EXPECT_THROW(ParseJson(std::string(600, '[') + std::string(600, ']')), InvalidInput);
  EXPECT_NO_THROW(ParseJson(std::string(100, '[') + std::string(100, ']')));
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "\"\xff\"", "1 2"}) {
    EXPECT_THROW(ParseJson(bad), InvalidInput) << bad;
  }
}

}  // namespace
}  // namespace treedb
