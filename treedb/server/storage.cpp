#include "treedb/server/storage.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string_view>

namespace treedb {

namespace {

// Calls `row` with the path text and the value of every scalar of the stored-form `value` found
// at the path `text` ("" for the root), in the byte order of the path texts, SQLite's own: rows
// added in its order fill its pages one after another instead of splitting them all over.
void ForEachRow(std::string& text, const Value& value,
                const std::function<void(const std::string&, const Value&)>& row) {
  if (value.is_null()) return;
  if (!value.is_object()) {
    row(text, value);
    return;
  }
  std::vector<const std::pair<const std::string, Value>*> members;
  members.reserve(value.size());
  for (const auto& member : value.get_ref<const Value::object_t&>()) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return RowKeyBefore(a->first, b->first); });
  const std::size_t size = text.size();
  for (const auto* member : members) {
    text += '/';
    text += member->first;
    ForEachRow(text, member->second, row);
    text.resize(size);
  }
}

}  // namespace

void Storage::StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
void Storage::DatabaseDeleter::operator()(sqlite3* database) const { sqlite3_close(database); }

Storage::Storage(const std::filesystem::path& dir, Sync sync) : sync_(sync) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  file_ = (dir / "treedb.sqlite").string();
  OpenDatabase();
}

void Storage::OpenDatabase() {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  database_.reset(raw);
  if (opened != SQLITE_OK) Fail("cannot be opened");
  sqlite3_busy_timeout(database_.get(), 5000);
  Execute("PRAGMA journal_mode=WAL");
  Execute(sync_ == Sync::Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  Execute(kCreateTable);
  deleteExact_ = Prepare("DELETE FROM nodes WHERE path = ?1");
  // Keys never hold '/', and '0' follows '/', so [P/, P0) is exactly the rows below P.
  deleteBelow_ = Prepare("DELETE FROM nodes WHERE path >= ?1 || '/' AND path < ?1 || '0'");
  static_assert(std::size_t{1} << (kInsertSizes - 1) == kRowsPerInsert);
  for (std::size_t k = 0; k < kInsertSizes; ++k) inserts_[k] = Prepare(InsertSql(std::size_t{1} << k).c_str());
  begin_ = Prepare("BEGIN IMMEDIATE");
  commit_ = Prepare("COMMIT");
}

void Storage::CloseDatabase() noexcept {
  // Statements first: a connection with statements left does not close.
  for (Statement* statement : {&deleteExact_, &deleteBelow_, &begin_, &commit_}) statement->reset();
  for (Statement& statement : inserts_) statement.reset();
  database_.reset();
}

std::string Storage::InsertSql(std::size_t rows) {
  // Rows of one statement go in in order: of two at one path, the later stands.
  std::string sql = "INSERT OR REPLACE INTO nodes (path, value) VALUES (?, ?)";
  for (std::size_t i = 1; i < rows; ++i) sql += ", (?, ?)";
  return sql;
}

Storage::~Storage() = default;

void Storage::Fail(sqlite3* database, const std::string& file, const std::string& what) {
  const char* reason = database != nullptr ? sqlite3_errmsg(database) : "out of memory";
  throw StorageError(file + ": " + what + ": " + reason);
}

Storage::Statement Storage::Prepare(sqlite3* database, const std::string& file, const char* sql,
                                    const std::string& failure) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(database, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(database, file, failure);
  return Statement(statement);
}

void Storage::Execute(sqlite3* database, const std::string& file, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(database, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message != nullptr ? message : "unknown error";
    sqlite3_free(message);
    throw StorageError(file + ": " + sql + ": " + reason);
  }
}

void Storage::Fail(const std::string& what) { Fail(database_.get(), file_, what); }

Storage::Statement Storage::Prepare(const char* sql) {
  return Prepare(database_.get(), file_, sql, "not a treedb database");
}

void Storage::Execute(const char* sql) { Execute(database_.get(), file_, sql); }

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
  // Path order keeps each subtree's rows together, so the tree is built as the rows stream by.
  Statement all = Prepare("SELECT path, value FROM nodes ORDER BY path");
  const auto text = [&](int column) {
    // The text first: its size is the size of the text form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(all.get(), column));
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(all.get(), column)));
  };
  try {
    tree.Load([&](StoredScalar& row) {
      const int result = sqlite3_step(all.get());
      if (result == SQLITE_DONE) return false;
      if (result != SQLITE_ROW) Fail("read failed");
      row.path = text(0);
      row.json = text(1);
      return true;
    });
  } catch (const InvalidInput& e) {
    throw StorageError(file_ + ": damaged row " + e.what());
  }
}

void Storage::Begin() {
  rows_.clear();
  Run(begin_.get());
}

void Storage::RunWithPath(sqlite3_stmt* statement, const std::string& path) {
  sqlite3_bind_text(statement, 1, path.c_str(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  Run(statement);
}

void Storage::Write(const Path& path, const Value& value, const Footprint& before) {
  WriteRows(path, value.is_null() || value.is_object(), before, [&](const RowVisitor& row) {
    std::string where = path.empty() ? std::string() : FormatPath(path);
    ForEachRow(where, value, [&](const std::string& rowPath, const Value& leaf) { row(rowPath, leaf.dump()); });
  });
}

void Storage::Write(const Path& path, const BuiltValue& value, const Footprint& before) {
  WriteRows(path, value.IsNull() || value.IsObject(), before, [&](const RowVisitor& row) {
    value.ForEachRow(path.empty() ? std::string() : FormatPath(path),
                     [&](const StoredScalar& stored) { row(std::string(stored.path), std::string(stored.json)); });
  });
}

void Storage::WriteRows(const Path& path, bool objectOrNull, const Footprint& before,
                        const std::function<void(const RowVisitor&)>& forEachRow) {
  // A scalar over a scalar is replaced by the insert below.
  const bool deleteScalar = before.scalar && objectOrNull;
  // A delete must find the rows of the writes before it.
  if (before.scalarAbove || deleteScalar || before.children) InsertRows();
  if (before.scalarAbove) {
    RunWithPath(deleteExact_.get(), FormatPath(Path(path.begin(), path.begin() + *before.scalarAbove)));
  }
  if (deleteScalar) RunWithPath(deleteExact_.get(), FormatPath(path));
  if (before.children) RunWithPath(deleteBelow_.get(), path.empty() ? std::string() : FormatPath(path));
  forEachRow([this](const std::string& rowPath, std::string json) {
    rows_.emplace_back(rowPath.empty() ? "/" : rowPath, std::move(json));
    if (rows_.size() == kRowsPerInsert) InsertRows();
  });
}

void Storage::InsertRows() {
  const auto bind = [](sqlite3_stmt* statement, int at, const std::string& text) {
    sqlite3_bind_text(statement, at, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
  };
  std::size_t done = 0;
  for (std::size_t k = kInsertSizes; k-- > 0;) {
    const std::size_t count = std::size_t{1} << k;
    if (rows_.size() - done < count) continue;
    sqlite3_stmt* statement = inserts_[k].get();
    for (std::size_t i = 0; i < count; ++i) {
      bind(statement, static_cast<int>(2 * i + 1), rows_[done + i].first);
      bind(statement, static_cast<int>(2 * i + 2), rows_[done + i].second);
    }
    Run(statement);
    done += count;
  }
  rows_.clear();
}

void Storage::Commit() {
  InsertRows();
  Run(commit_.get());
}

void Storage::Rollback() noexcept {
  rows_.clear();
  if (!sqlite3_get_autocommit(database_.get())) sqlite3_exec(database_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::uint64_t Storage::SizeBytes() const {
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_ + suffix, error);
    if (!error) total += size;
  }
  return total;
}

void BackUpDatabase(const std::string& databaseFile, const std::filesystem::path& target) {
  const auto fail = [&](sqlite3* connection, const std::string& what) {
    const std::string reason = connection != nullptr ? sqlite3_errmsg(connection) : "out of memory";
    throw StorageError("backup of " + databaseFile + " to " + target.string() + ": " + what + ": " + reason);
  };
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  sqlite3* rawSource = nullptr;
  const int sourceOpened = sqlite3_open_v2(databaseFile.c_str(), &rawSource, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> source(rawSource, &sqlite3_close);
  if (sourceOpened != SQLITE_OK) fail(source.get(), "cannot open the database");
  sqlite3_busy_timeout(source.get(), 5000);
  sqlite3* rawCopy = nullptr;
  const int copyOpened = sqlite3_open_v2(target.c_str(), &rawCopy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> copy(rawCopy, &sqlite3_close);
  if (copyOpened != SQLITE_OK) fail(copy.get(), "cannot create the copy");
  sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", source.get(), "main");
  if (backup == nullptr) fail(copy.get(), "cannot start");
  // All pages in one step: one read transaction, so the copy is one snapshot.
  const int stepped = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) fail(copy.get(), "copy failed");
  // A rollback journal rather than a write-ahead log, so the copy is complete in one file.
  if (sqlite3_exec(copy.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(copy.get(), "cannot finish the copy");
}

}  // namespace treedb
