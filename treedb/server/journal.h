#pragma once
// The journal: every commit's row changes (row_changes.h), appended to a file of the database's
// own as one record with one write, and under Sync::Full one flush, before the commit is
// answered. SQLite takes the records later, in bulk (storage.h); until then the journal is what
// holds them, and a start replays those SQLite does not have yet.
//
// Two files take turns, treedb.journal.1 and treedb.journal.2 beside the database: once the one
// being written has grown past a size and every record of the other is in the database, the
// other is written again from its start. A file that is written over in place, not grown, needs
// no change of its size on disk per flush; the file being grown is grown by a megabyte of zeros
// at a time for the same reason.
//
// A file starts with the database's id, so a journal is never replayed into a database it does
// not belong to, and the number of its first record. A record carries its number and a checksum
// of the id, the number and its changes. Records run on with consecutive numbers; where they
// stop, what follows is a record cut short by a crash, zeros, or records of the file's earlier
// turn, whose numbers are lower. A whole record with a later number after that point means the
// file is damaged, and the start stops.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace treedb {

struct JournalRecord {
  std::uint64_t number = 0;
  std::string changes;  // the row changes, as AppendRowOp writes them
};

class Journal {
 public:
  static constexpr std::size_t kIdBytes = 16;
  // The size past which the file being written gives way to the other.
  static constexpr std::uint64_t kTurnSize = 64 << 20;

  // The journal of the database with the id `id` (kIdBytes bytes) in `dir`. With `flush`, every
  // record is on disk before Append returns. Opens nothing yet.
  Journal(std::filesystem::path dir, std::string id, bool flush, std::uint64_t turnSize = kTurnSize);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The records numbered after `applied` (the last one the database holds), in order. Throws
  // StorageError, naming the file, when a file belongs to another database, is damaged before
  // its last record, or when records after `applied` are missing.
  std::vector<JournalRecord> Recover(std::uint64_t applied) const;

  // Starts writing with the record after `applied`, in the first file from its start; every
  // record kept so far must be in the database. Throws StorageError.
  void StartAfter(std::uint64_t applied);

  // Appends a record of `changes` and returns its number. `applied` is the last record in the
  // database, so that a file holding nothing later may be written again. Throws StorageError
  // when the record cannot be written (or flushed); it then does not count, and is written
  // over by the next.
  std::uint64_t Append(std::string_view changes, std::uint64_t applied);

  // The number of the last record appended.
  std::uint64_t Last() const { return next_ - 1; }
  // Bytes both files take; callable on any thread.
  std::uint64_t SizeBytes() const;
  // The path of file `index` (0 or 1).
  std::filesystem::path FilePath(int index) const;

 private:
  struct File {
    int fd = -1;
    std::uint64_t size = 0;  // bytes the file has, zeros at its end included
  };

  // Opens (creating) file `index` and writes its header, for records from `first` on.
  void Begin(int index, std::uint64_t first);
  // Makes sure the file being written reaches `end`.
  void Reserve(std::uint64_t end);
  void Write(std::string_view bytes, std::uint64_t at);
  void Flush();
  [[noreturn]] void Fail(const std::string& what) const;

  std::filesystem::path dir_;
  std::string id_;
  bool flush_;
  std::uint64_t turnSize_;
  File files_[2];
  int current_ = 0;
  std::uint64_t offset_ = 0;     // where the next record goes
  std::uint64_t next_ = 1;       // its number
  std::uint64_t otherLast_ = 0;  // the last record in the other file
};

}  // namespace treedb
