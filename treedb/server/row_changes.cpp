/*
 * Writes and reads the journal's form of row changes, and merges many of them into one set of
 * removals and last values. Records are read through ForEachWholeRowOp, which checks each change's
 * kind and lengths before the visitor sees it; AddRecord passes them on to Add in order. That
 * order matters, because a removal below a path erases only the exact changes added before it.
 */
#include "treedb/server/row_changes.h"

#include <cstring>
#include <stdexcept>

namespace treedb {
namespace {

// Four bytes in the machine's own byte order, which TakeText reads back the same way. The length
// must fit in 32 bits, as the cast drops anything higher.
void AppendLength(std::string& record, std::size_t length) {
  const auto value = static_cast<std::uint32_t>(length);
  char bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  record.append(bytes, sizeof bytes);
}

// The text after a length at `at`, moving `at` past it; nothing when it is cut short.
std::optional<std::string_view> TakeText(std::string_view record, std::size_t& at) {
  std::uint32_t length = 0;
  if (record.size() - at < sizeof length) return std::nullopt;
  std::memcpy(&length, record.data() + at, sizeof length);
  at += sizeof length;
  // Comparing with what remains, rather than adding `length` to `at`, cannot overflow.
  if (record.size() - at < length) return std::nullopt;
  const std::string_view text = record.substr(at, length);
  at += length;
  return text;
}

}  // namespace

void AppendRowOp(std::string& record, RowOp op, std::string_view path, std::string_view json) {
  record += static_cast<char>(op);
  AppendLength(record, path.size());
  record += path;
  if (op != RowOp::Put) return;
  AppendLength(record, json.size());
  record += json;
}

std::size_t ForEachWholeRowOp(std::string_view changes, const RowOpVisitor& change) {
  std::size_t done = 0;
  while (done < changes.size()) {
    std::size_t at = done;
    const auto op = static_cast<RowOp>(changes[at++]);
    if (op != RowOp::DeleteExact && op != RowOp::DeleteBelow && op != RowOp::Put && op != RowOp::ChangesInFile)
      throw std::runtime_error("a change of an unknown kind");
    std::optional<std::string_view> path = TakeText(changes, at);
    std::optional<std::string_view> json;
    if (path && op == RowOp::Put) json = TakeText(changes, at);
    if (!path || (op == RowOp::Put && !json)) break;
    change(op, *path, json.value_or(std::string_view()));
    // Moves only past a change that was whole and visited, so a caller can resume from the
    // returned offset once more bytes are there.
    done = at;
  }
  return done;
}

void ForEachRowOp(std::string_view record, const RowOpVisitor& change) {
  // The whole changes before the cut have already been visited when this throws.
  if (ForEachWholeRowOp(record, change) != record.size()) throw std::runtime_error("a change is cut short");
}

std::optional<std::string_view> ChangesFile(std::string_view record) {
  if (record.empty() || static_cast<RowOp>(record[0]) != RowOp::ChangesInFile) return std::nullopt;
  std::size_t at = 1;
  return TakeText(record, at);
}

void RowChanges::Add(RowOp op, std::string_view path, std::string_view json) {
  if (op == RowOp::ChangesInFile) throw std::logic_error("changes in a file are applied from the file");
  if (op == RowOp::DeleteBelow) {
    // Exact changes below the path came before this removal: it covers them.
    const auto first = exact_.lower_bound(std::string(path) + '/');
    const auto last = exact_.lower_bound(std::string(path) + '0');
    exact_.erase(first, last);
    deletedBelow_.emplace(path);
    return;
  }
  // An exact removal is kept as an entry without a value, not dropped: a row stored earlier must
  // still go.
  std::optional<std::string> value;
  if (op == RowOp::Put) value.emplace(json);
  const auto found = exact_.find(path);
  if (found != exact_.end()) {
    found->second = std::move(value);
  } else {
    exact_.emplace(std::string(path), std::move(value));
  }
}

void RowChanges::AddRecord(std::string_view record) {
  ForEachRowOp(record, [this](RowOp op, std::string_view path, std::string_view json) { Add(op, path, json); });
}

bool RowChanges::Covers(std::string_view path) const {
  if (deletedBelow_.empty()) return false;
  // A removal below P covers [P/, P0): every path that continues P with a '/', and the root's
  // row "/" for P = "".
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    // For "/a/b" this looks up "" and "/a", but not "/a/b" itself, since a removal below a path
    // spares the row at it.
    if (deletedBelow_.contains(path.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace treedb
