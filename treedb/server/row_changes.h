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
  // The changes are those in the file named by the path, in the data folder: a commit too large
  // to hold in memory (storage.h). Only ever the one change of its record.
  ChangesInFile = 'F',
};

// Appends one change to `record` in the journal's form: the operation, then the path and (for
// a Put) the JSON text, each after its length.
void AppendRowOp(std::string& record, RowOp op, std::string_view path, std::string_view json = {});

using RowOpVisitor = std::function<void(RowOp op, std::string_view path, std::string_view json)>;

// Calls `change` with each change of `record` in order. Throws std::runtime_error when the
// record does not hold whole changes.
void ForEachRowOp(std::string_view record, const RowOpVisitor& change);
// The same for the start of a stream of changes: stops before a change cut short, and returns
// how many bytes the whole ones took.
std::size_t ForEachWholeRowOp(std::string_view changes, const RowOpVisitor& change);
// The file a record of one ChangesInFile names, or nothing for a record of changes.
std::optional<std::string_view> ChangesFile(std::string_view record);

class RowChanges {
 public:
  // Adds one change after all those added before. Throws std::logic_error for ChangesInFile.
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
