#pragma once
// The row changes of many writes, merged: what storage must do to its rows so that they stand
// as after all the writes, done once however often a path was written.
//
// A write removes rows at a path, or every row below one, and puts rows. Of a path written
// again and again only the last value counts, and a removal below a path covers every row
// written there before it. So the merged form is the removals below paths, applied first, then
// the last change of each exact path that no later removal covers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace treedb {

// One change of storage rows, as a write makes it.
enum class RowOp : char {
  DeleteExact = 'D',  // the row at the path
  DeleteBelow = 'B',  // every row in [path + "/", path + "0"): the rows below the path
  Put = 'P',          // the row at the path now holds the JSON text
};

// Appends one change to `record` in the journal's form: the operation, then the path and (for
// a Put) the JSON text, each after its length.
void AppendRowOp(std::string& record, RowOp op, std::string_view path, std::string_view json = {});

// Calls `change` with each change of `record` in order. Throws std::runtime_error when the
// record does not hold whole changes.
void ForEachRowOp(std::string_view record,
                  const std::function<void(RowOp op, std::string_view path, std::string_view json)>& change);

class RowChanges {
 public:
  // Adds one change after all those added before.
  void Add(RowOp op, std::string_view path, std::string_view json = {});
  // Adds every change of a record in the journal's form.
  void AddRecord(std::string_view record);

  // The paths whose rows below go, in no order that matters.
  const std::set<std::string, std::less<>>& DeletedBelow() const { return deletedBelow_; }
  // The last change of each exact path: its JSON text, or nothing when the row goes.
  const std::map<std::string, std::optional<std::string>, std::less<>>& Exact() const { return exact_; }
  // True when a removal below a path covers the row at `path`.
  bool Covers(std::string_view path) const;
  bool Empty() const { return deletedBelow_.empty() && exact_.empty(); }

 private:
  std::set<std::string, std::less<>> deletedBelow_;
  std::map<std::string, std::optional<std::string>, std::less<>> exact_;
};

}  // namespace treedb
