#pragma once
// Counts of children that a rules file declares for the metrics, under "counts":
//
//   "counts": [
//     {"name": "players", "path": "players", "help": "Registered players."},
//     {"name": "matches", "path": "Games", "by": "state", "values": ["waiting", "playing"],
//      "help": "Matches by state."}
//   ]
//
// gives treedb_players 1200 and treedb_matches{state="waiting"} 3. A count with "by" counts the
// children whose child `by` equals each listed value (an index on it keeps that cheap); without,
// every child of the node.

#include "treedb/core/path.h"
#include "treedb/core/query.h"
#include "treedb/core/value.h"
#include "treedb/server/metrics.h"

#include <functional>
#include <string>
#include <vector>

namespace treedb {

struct NodeCount {
  std::string name;  // [a-z][a-z0-9_]*, the metric's name after "treedb_"
  std::string help;
  Path node;
  std::string by;                   // a child key; empty: count every child
  std::vector<std::string> values;  // with `by`: the values counted, each a label value
};

// The "counts" of a rules file given as JSON (none when absent); `source` names the file in
// errors. Throws RulesError naming the place that is wrong.
std::vector<NodeCount> NodeCountsFromJson(const Value& rules, const std::string& source);

// One sample per count and value, counted by `count` (the database's Count on its thread).
std::vector<CountSample> SampleNodeCounts(const std::vector<NodeCount>& counts,
                                          const std::function<std::size_t(const Path&, const Query&)>& count);

}  // namespace treedb
