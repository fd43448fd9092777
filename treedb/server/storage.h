#pragma once
// Durable storage of the tree: SQLite (write-ahead log), fed from a journal of the database's own.
//
// One row per scalar: its full path ("/Games/7/state") and its JSON text. A write at a path
// removes the rows at, below and above it that the tree says exist (a scalar above becomes an
// object) and puts the scalars of the new value, so the rows always rebuild exactly the tree
// that was written.
//
// A commit does not wait for SQLite: its row changes go to the journal (journal.h) as one
// record, and a thread of the storage's own applies the records to SQLite later, many at once
// and each path once (row_changes.h), marking in the same transaction the last record applied.
// Opening replays into SQLite the records it does not have yet, and loading the tree reads
// SQLite and the records still on their way, so what a commit stored is there either way. A
// commit of many megabytes (an import) writes its changes to a file of its own as they come,
// treedb.large.N, so that they never stand whole in memory, and its record names the file.

#include "treedb/core/path.h"
#include "treedb/core/tree.h"
#include "treedb/core/tree_builder.h"
#include "treedb/core/value.h"
#include "treedb/server/journal.h"
#include "treedb/server/row_changes.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace treedb {

// A storage failure; the message names the database file and SQLite's reason.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Storage {
 public:
  // How far a commit goes before it returns. Normal survives a crash of the server process;
  // Full also survives a crash of the machine, at the cost of a disk flush per commit.
  enum class Sync { Normal, Full };

  // Opens (creating when needed) DIR/treedb.sqlite and replays into it what its journal holds
  // beyond it. Throws StorageError when the folder or the database cannot be opened, the file
  // is not a treedb database, or its journal cannot be replayed (journal.h).
  Storage(const std::filesystem::path& dir, Sync sync);
  // Applies what the journal holds beyond SQLite before it returns (what cannot be applied is
  // replayed at the next start).
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // True when nothing is stored (and no commit is on its way to SQLite).
  bool Empty();

  // Adds every stored scalar to `tree`, those of records not yet in SQLite included. Throws
  // StorageError on a row that does not parse.
  void Load(Tree& tree);

  // A whole value's rows: calls its argument with the path text ("/" for the root) and JSON
  // text of each scalar, in the byte order of the paths, as SQLite keeps them.
  using RowSource = std::function<void(const std::function<void(std::string_view path, std::string_view json)>&)>;

  // Starts storing `rows` in the empty database, quickly: they go into a fresh file with no
  // journal, which takes the place of the empty database only once it is complete and on disk
  // (FinishFill). Returns once every row has been read, so that their source may change or go,
  // while SQLite takes them on a thread of its own. A crash or a failure midway (a full disk)
  // leaves the database empty, never partly filled. Throws StorageError when the database is
  // not empty.
  void StartFill(const RowSource& rows);
  // Calls `done`, on the fill's thread or at once, when the fill under way has its file ready
  // (or has failed), so that FinishFill will not wait.
  void WhenFillReady(std::function<void()> done);
  // True while a fill has been started and not finished.
  bool Filling() const { return fill_ != nullptr; }
  // Waits for the fill under way, then puts its file in place. Throws StorageError; the
  // database is then empty, as it was.
  void FinishFill();
  // Gives up the fill under way, if any: its file never takes the database's place.
  void AbandonFill() noexcept;

  // Starts a commit.
  void Begin();
  // Records a write of the stored-form `value` at `path` in the open commit; `before` is what
  // the tree held there before the write, so only rows that exist are removed. Throws
  // StorageError (a large commit writes to SQLite as it goes).
  void Write(const Path& path, const Value& value, const Footprint& before);
  // The same for a stored form built from its text.
  void Write(const Path& path, const BuiltValue& value, const Footprint& before);
  // Makes the open commit durable: in the journal, or for a large one in SQLite. Throws
  // StorageError, after which the caller rolls back: nothing of the commit stands.
  void Commit();
  // Abandons the open commit, if any; never throws.
  void Rollback() noexcept;

  // A function, callable on any thread, that returns once SQLite holds every commit made
  // before it was called, so that a copy of the file holds them too. Throws StorageError when
  // they could not be applied within a minute.
  std::function<void()> CatchUp() const;
  // Why the journal's records cannot be applied to SQLite just now, or "" (they wait in the
  // journal meanwhile, and are tried again every second).
  std::string ApplyProblem() const;
  // Records in the journal that SQLite does not hold yet.
  std::uint64_t Unapplied() const;

  // Bytes the database takes on disk, its write-ahead log and its journal included.
  std::uint64_t SizeBytes() const;
  // The database file.
  const std::string& File() const { return file_; }

 private:
  struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;
  struct DatabaseDeleter {
    void operator()(sqlite3* database) const;
  };

  // Rows go in by up to this many to a statement: several times faster for a large value,
  // such as a seed of a million matches, and for a commit of many small writes.
  static constexpr std::size_t kRowsPerInsert = 64;
  // inserts_[k] inserts 2^k rows: any number of rows takes a statement per bit of it.
  static constexpr std::size_t kInsertSizes = 7;

  // A commit whose record grows past this writes its changes to a file of their own.
  static constexpr std::size_t kLargeRecord = 4 << 20;
  static constexpr std::string_view kLargePrefix = "treedb.large.";

  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS nodes (path TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID";
  // The database's id, which its journal files carry, and the last journal record it holds.
  static constexpr const char* kCreateJournalState =
      "CREATE TABLE IF NOT EXISTS journal_state (database_id BLOB NOT NULL, applied INTEGER NOT NULL)";
  // The statement that inserts `rows` rows.
  static std::string InsertSql(std::size_t rows);

  // What the journal's writer and its applier share (and backups waiting for the applier).
  struct ApplyState {
    std::mutex mutex;
    std::condition_variable recordsCame;                       // the applier waits on this for work
    std::condition_variable progress;                          // the others wait on this for the applier
    std::deque<std::shared_ptr<const JournalRecord>> pending;  // appended, not yet in SQLite
    std::uint64_t appended = 0;
    std::uint64_t applied = 0;
    std::string problem;
    unsigned waiters = 0;  // threads waiting for the applier: it does not gather then
    bool stopping = false;
  };
  // Waits until SQLite holds record `number`; throws StorageError after a minute of failures.
  static void WaitApplied(ApplyState& state, std::uint64_t number);

  void OpenDatabase();
  void CloseDatabase() noexcept;
  // The applier's thread: takes the records as they come, a moment's worth at a time.
  void ApplyLoop();
  // Applies `records` (consecutive, after those SQLite holds) in one transaction.
  void ApplyRecords(const std::vector<std::shared_ptr<const JournalRecord>>& records);
  // Runs the changes in the file `name` in SQLite's open transaction, in order.
  void ApplyChangesFile(std::string_view name);
  // One row change of the open commit.
  void Change(RowOp op, std::string_view path, std::string_view json = {});
  // One row change run in SQLite's open transaction, in order with the others.
  void RunChange(RowOp op, std::string_view path, std::string_view json);
  // Moves the open commit's changes so far to its file (made at the first call).
  void SpillChanges();
  // Removes the open commit's file, if any.
  void DropChangesFile() noexcept;
  // A fill's fresh file, written on a thread of its own (storage_fill.cpp).
  class FillJob;
  struct FillJobDeleter {
    void operator()(FillJob* job) const;
  };

  Statement Prepare(const char* sql);
  // Removes the rows a write at `path` replaces, then adds those `forEachRow` gives.
  using RowVisitor = std::function<void(std::string_view path, std::string_view json)>;
  // `objectOrNull`: the value written is no scalar, so a scalar stored at `path` goes.
  void WriteRows(const Path& path, bool objectOrNull, const Footprint& before,
                 const std::function<void(const RowVisitor&)>& forEachRow);
  // Inserts the rows gathered in `rows_`, and forgets them. Rows wait there until a delete,
  // the commit, or a full statement's worth come: the rows of one transaction share statements.
  void InsertRows();
  void PutRow(std::string_view path, std::string_view json);
  void RunWithPath(sqlite3_stmt* statement, std::string_view path);
  void Execute(const char* sql);
  void Run(sqlite3_stmt* statement);
  [[noreturn]] void Fail(const std::string& what);
  // The same on any connection to `file` (a fill's as well as database_), naming the file.
  [[noreturn]] static void Fail(sqlite3* database, const std::string& file, const std::string& what);
  static Statement Prepare(sqlite3* database, const std::string& file, const char* sql, const std::string& failure);
  static void Execute(sqlite3* database, const std::string& file, const char* sql);

  std::filesystem::path dir_;
  std::string file_;
  Sync sync_;
  // SQLite's connection and everything that runs on it, used by one thread at a time: the
  // applier, or the database thread to load, to write a large commit, or to fill.
  std::mutex connection_;
  std::unique_ptr<sqlite3, DatabaseDeleter> database_;
  Statement deleteExact_;
  Statement deleteBelow_;
  std::array<Statement, kInsertSizes> inserts_;
  std::vector<std::pair<std::string, std::string>> rows_;  // path text and JSON text
  Statement begin_;
  Statement commit_;
  Statement markApplied_;
  std::string id_;                   // the database's, from journal_state
  std::uint64_t appliedAtOpen_ = 0;  // the last record SQLite held when opened
  std::unique_ptr<FillJob, FillJobDeleter> fill_;

  // The database thread's: the open commit's record, and for a large commit its file.
  std::unique_ptr<Journal> journal_;
  std::string record_;
  std::string largeFile_;  // its name in the folder, "" for none
  int largeFd_ = -1;

  std::shared_ptr<ApplyState> apply_ = std::make_shared<ApplyState>();
  std::thread applier_;  // last: it starts on the members above
};

// Makes what was written to `path` (a file, or a folder's names) durable; false when it cannot.
bool SyncToDisk(const std::filesystem::path& path);

// Writes a consistent copy of the database in `databaseFile`, as it stands when the copy
// starts, to `target` (replaced when present), as one self-contained SQLite file with an id of
// its own, so that the journal of the database it was copied from is never replayed into it.
// Uses a connection of its own, so it may run on any thread while the server keeps writing: in
// WAL mode a reader sees one snapshot and holds up no writer. Throws StorageError.
void BackUpDatabase(const std::string& databaseFile, const std::filesystem::path& target);

}  // namespace treedb
