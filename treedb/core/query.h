#pragma once
// Queries: which children of a node to return, and in what order.

#include "treedb/core/path.h"
#include "treedb/core/value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace treedb {

enum class OrderBy {
  None,      // a plain read: no filter, no limit
  Key,       // "$key": key order
  Child,     // "<child>": child order of the named child (a path below each child)
  OwnValue,  // "$value": child order of each child's own value
};

struct Query {
  OrderBy orderBy = OrderBy::None;
  Path child;                               // the child to order by, for OrderBy::Child
  std::optional<Value> equalTo;             // only children whose ordering value equals this
  std::optional<Value> startAt;             // only children at or after this ordering value
  std::optional<Value> endAt;               // only children at or before this ordering value
  std::optional<std::size_t> limitToFirst;  // the first n of what matched
  std::optional<std::size_t> limitToLast;   // the last n of what matched
};

// Builds a query from parameters given as name and JSON text ("orderBy" and "\"$key\"",
// "limitToLast" and "1"). Throws InvalidInput on an unknown parameter, bad JSON, a limit that is
// not a positive integer, a filter or limit without orderBy, both limits, equalTo together with
// startAt or endAt, or a key bound under "$key" that is not a text.
Query ParseQuery(const std::vector<std::pair<std::string, std::string>>& parameters);

// True when the query is a plain read of the whole value.
inline bool IsPlainRead(const Query& query) { return query.orderBy == OrderBy::None; }

}  // namespace treedb
