// The counts a rules file declares for the metrics: what is accepted, what is refused with the
// place named, and what is counted.

#include "treedb/server/node_counts.h"
#include "treedb/core/tree.h"
#include "treedb/server/rules.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

// Each case pairs a declaration with a fragment its refusal must contain. The index in a fragment
// such as counts[0].help is the position in the list, so the message must name the entry as well
// as the key.
TEST(NodeCounts, BadDeclarationsAreRefusedWithTheirPlace) {
  struct Case {
    const char* counts;
    const char* message;
  } cases[] = {
      {R"({"name": "players"})", "counts: must be a list"},
      {R"([{"name": "Players", "path": "players", "help": "h"}])", "counts[0].name"},
      {R"([{"name": "players", "path": "players"}])", "counts[0].help"},
      {R"([{"name": "m", "path": "Games", "by": "state", "help": "h"}])", "counts[0].values"},
      {R"([{"name": "m", "path": "Games", "by": "a/b", "values": ["x"], "help": "h"}])", "counts[0].by"},
      {R"([{"name": "m", "path": "Games", "values": ["x"], "help": "h"}])", "needs \"by\""},
      {R"([{"name": "m", "path": "a.b", "help": "h"}])", "counts[0]"},
      {R"([{"name": "m", "path": "p", "help": "h", "colour": 1}])", "counts[0].colour"},
      {R"([{"name": "m", "path": "p", "help": "h"}, {"name": "m", "path": "q", "help": "h"}])", "declared twice"},
  };
  for (const auto& c : cases) {
    const Value rules = {{"counts", ParseJson(c.counts)}};
    try {
      NodeCountsFromJson(rules, "rules.json");
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.counts << " was accepted";
    } catch (const RulesError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("rules.json"), std::string::npos) << e.what();
    }
  }
  // Rules without a counts key are not an error; they declare no counts.
  EXPECT_TRUE(NodeCountsFromJson(Value::object(), "rules.json").empty());
}

// Games has four children, but its count child is a plain string without a state, so it falls
// under neither value of the matches count.
TEST(NodeCounts, CountChildrenAndChildrenByValue) {
  const auto counts = NodeCountsFromJson(ParseJson(R"({"counts": [
      {"name": "players", "path": "players", "help": "Players."},
      {"name": "matches", "path": "Games", "by": "state", "values": ["waiting", "playing"], "help": "Matches."}]})"),
                                         "rules.json");
  Tree tree({{{"Games"}, {"state"}}});
  tree.Set({}, ParseJson(R"({"players": {"a": {"level": 1}, "b": {"level": 2}},
      "Games": {"count": "3", "1": {"state": "waiting"}, "2": {"state": "playing"}, "3": {"state": "waiting"}}})"));
  // The sampler reaches the tree only through this callback, which it calls with a node and a
  // query.
  const auto samples =
      SampleNodeCounts(counts, [&](const Path& node, const Query& query) { return tree.Count(node, query); });
  // One sample for players plus one for each listed value of matches, 1 + 2 = 3, in the order they
  // are declared.
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0].name, "players");
  EXPECT_EQ(samples[0].count, 2u);
  EXPECT_EQ(samples[1].label + "=" + samples[1].value, "state=waiting");
  // Keys 1 and 3 are waiting, key 2 is playing.
  EXPECT_EQ(samples[1].count, 2u);
  EXPECT_EQ(samples[2].value, "playing");
  EXPECT_EQ(samples[2].count, 1u);
}

}  // namespace
}  // namespace treedb
