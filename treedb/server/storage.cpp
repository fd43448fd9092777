#include "treedb/server/storage.h"

#include "treedb/core/normalize.h"

#include <sqlite3.h>

namespace treedb {

void Storage::StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
void Storage::DatabaseDeleter::operator()(sqlite3* database) const { sqlite3_close(database); }

Storage::Storage(const std::filesystem::path& dir, Sync sync) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  file_ = (dir / "treedb.sqlite").string();
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  database_.reset(raw);
  if (opened != SQLITE_OK) Fail("cannot be opened");
  sqlite3_busy_timeout(database_.get(), 5000);
  Execute("PRAGMA journal_mode=WAL");
  Execute(sync == Sync::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  Execute("CREATE TABLE IF NOT EXISTS nodes (path TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID");
  deleteExact_ = Prepare("DELETE FROM nodes WHERE path = ?1");
  // Keys never hold '/', and '0' follows '/', so [P/, P0) is exactly the rows below P.
  deleteBelow_ = Prepare("DELETE FROM nodes WHERE path >= ?1 || '/' AND path < ?1 || '0'");
  insert_ = Prepare("INSERT OR REPLACE INTO nodes (path, value) VALUES (?1, ?2)");
  begin_ = Prepare("BEGIN IMMEDIATE");
  commit_ = Prepare("COMMIT");
}

Storage::~Storage() = default;

void Storage::Fail(const std::string& what) {
  const char* reason = database_ ? sqlite3_errmsg(database_.get()) : "out of memory";
  throw StorageError(file_ + ": " + what + ": " + reason);
}

Storage::Statement Storage::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) Fail("not a treedb database");
  return Statement(statement);
}

void Storage::Execute(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(database_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw StorageError(file_ + ": " + sql + ": " + reason);
  }
}

void Storage::Run(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (result != SQLITE_DONE && result != SQLITE_ROW) Fail("write failed");
}

bool Storage::Empty() {
  Statement any = Prepare("SELECT 1 FROM nodes LIMIT 1");
  return sqlite3_step(any.get()) != SQLITE_ROW;
}

void Storage::Load(Tree& tree) {
  Statement all = Prepare("SELECT path, value FROM nodes");
  int result;
  while ((result = sqlite3_step(all.get())) == SQLITE_ROW) {
    const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), 1));
    try {
      tree.Set(ParsePath(path), ParseJson(value));
    } catch (const InvalidInput& e) {
      throw StorageError(file_ + ": damaged row " + path + ": " + e.what());
    }
  }
  if (result != SQLITE_DONE) Fail("read failed");
}

void Storage::Begin() { Run(begin_.get()); }

void Storage::RunWithPath(sqlite3_stmt* statement, const std::string& path) {
  sqlite3_bind_text(statement, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  Run(statement);
}

void Storage::Write(const Path& path, const Value& value, const Footprint& before) {
  if (before.scalarAbove) {
    RunWithPath(deleteExact_.get(), FormatPath(Path(path.begin(), path.begin() + *before.scalarAbove)));
  }
  // A scalar over a scalar is replaced by the insert below.
  if (before.scalar && (value.is_null() || value.is_object())) RunWithPath(deleteExact_.get(), FormatPath(path));
  if (before.children) RunWithPath(deleteBelow_.get(), path.empty() ? std::string() : FormatPath(path));
  ForEachLeaf(path, value, [this](const Path& leafPath, const Value& leaf) {
    const std::string where = FormatPath(leafPath);
    const std::string json = leaf.dump();
    sqlite3_bind_text(insert_.get(), 1, where.c_str(), static_cast<int>(where.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert_.get(), 2, json.c_str(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
    Run(insert_.get());
  });
}

void Storage::Commit() { Run(commit_.get()); }

void Storage::Rollback() noexcept {
  if (!sqlite3_get_autocommit(database_.get())) sqlite3_exec(database_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace treedb
