#pragma once
// Durable storage of the tree in SQLite (write-ahead log).
//
// One row per scalar: its full path ("/Games/7/state") and its JSON text. A write at a path
// removes the rows at, below and above it that the tree says exist (a scalar above becomes an
// object) and inserts or replaces the scalars of the new value, so the rows always rebuild
// exactly the tree that was written. A small PUT over a scalar is one statement.

#include "treedb/core/path.h"
#include "treedb/core/tree.h"
#include "treedb/core/tree_builder.h"
#include "treedb/core/value.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

  // Opens (creating when needed) DIR/treedb.sqlite. Throws StorageError when the folder or the
  // database cannot be opened, or the file is not a treedb database.
  Storage(const std::filesystem::path& dir, Sync sync);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // True when nothing is stored.
  bool Empty();

  // Adds every stored scalar to `tree`. Throws StorageError on a row that does not parse.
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

  // Starts a transaction; throws StorageError.
  void Begin();
  // Records a write of the stored-form `value` at `path` in the open transaction; `before` is
  // what the tree held there before the write, so only rows that exist are removed.
  void Write(const Path& path, const Value& value, const Footprint& before);
  // The same for a stored form built from its text.
  void Write(const Path& path, const BuiltValue& value, const Footprint& before);
  // Makes the open transaction durable; throws StorageError, after which the caller rolls back.
  void Commit();
  // Abandons the open transaction, if any; never throws.
  void Rollback() noexcept;

  // Bytes the database takes on disk, its write-ahead log included.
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

  static constexpr const char* kCreateTable =
      "CREATE TABLE IF NOT EXISTS nodes (path TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID";
  // The statement that inserts `rows` rows.
  static std::string InsertSql(std::size_t rows);

  void OpenDatabase();
  void CloseDatabase() noexcept;
  // A fill's fresh file, written on a thread of its own (storage_fill.cpp).
  class FillJob;
  struct FillJobDeleter {
    void operator()(FillJob* job) const;
  };

  Statement Prepare(const char* sql);
  // Removes the rows a write at `path` replaces, then adds those `forEachRow` gives.
  using RowVisitor = std::function<void(const std::string& path, std::string json)>;
  // `objectOrNull`: the value written is no scalar, so a scalar stored at `path` goes.
  void WriteRows(const Path& path, bool objectOrNull, const Footprint& before,
                 const std::function<void(const RowVisitor&)>& forEachRow);
  // Inserts the rows gathered in `rows_`, and forgets them. Rows wait there until a delete,
  // the commit, or a full statement's worth come: the writes of one commit share statements.
  void InsertRows();
  void RunWithPath(sqlite3_stmt* statement, const std::string& path);
  void Execute(const char* sql);
  void Run(sqlite3_stmt* statement);
  [[noreturn]] void Fail(const std::string& what);
  // The same on any connection to `file` (a fill's as well as database_), naming the file.
  [[noreturn]] static void Fail(sqlite3* database, const std::string& file, const std::string& what);
  static Statement Prepare(sqlite3* database, const std::string& file, const char* sql, const std::string& failure);
  static void Execute(sqlite3* database, const std::string& file, const char* sql);

  std::string file_;
  Sync sync_;
  std::unique_ptr<sqlite3, DatabaseDeleter> database_;
  Statement deleteExact_;
  Statement deleteBelow_;
  std::array<Statement, kInsertSizes> inserts_;
  std::vector<std::pair<std::string, std::string>> rows_;  // path text and JSON text
  Statement begin_;
  Statement commit_;
  std::unique_ptr<FillJob, FillJobDeleter> fill_;
};

// Writes a consistent copy of the database in `databaseFile`, as it stands when the copy
// starts, to `target` (replaced when present), as one self-contained SQLite file. Uses a
// connection of its own, so it may run on any thread while the server keeps writing: in WAL
// mode a reader sees one snapshot and holds up no writer. Throws StorageError.
void BackUpDatabase(const std::string& databaseFile, const std::filesystem::path& target);

}  // namespace treedb
