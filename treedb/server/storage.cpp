#include "treedb/server/storage.h"

#include "treedb/server/file_writes.h"
#include "treedb/server/log.h"
#include "treedb/server/row_batch.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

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

// How long the applier lets records gather before it applies them: the longer, the more writes
// share a transaction, and the fewer times a path written again and again is written.
constexpr auto kGather = std::chrono::milliseconds(10);
constexpr auto kRetryAfter = std::chrono::seconds(1);
constexpr auto kCatchUpFor = std::chrono::minutes(1);

// Reads a statement's rows (path, JSON text) on a thread of its own, a few batches ahead of the
// caller, so that SQLite's part of a load and the tree's part go on at once. The caller holds
// the connection for as long as this lives.
class RowsAhead {
 public:
  enum class Read { Row, Done, Failed };

  explicit RowsAhead(sqlite3_stmt* statement) : statement_(statement), thread_([this] { Run(); }) {}
  ~RowsAhead() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  // The next row: its texts last until the next call.
  Read Next(std::string_view& path, std::string_view& json) {
    while (left_ == 0) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ready_.empty() || done_; });
      if (ready_.empty()) return failed_ ? Read::Failed : Read::Done;
      current_ = std::move(ready_.front());
      ready_.pop_front();
      changed_.notify_all();
      reader_.emplace(current_);
      left_ = current_.Rows();
    }
    const RowBatch::Row row = reader_->Next();
    path = row.path;
    json = row.json;
    --left_;
    return Read::Row;
  }

 private:
  static constexpr std::size_t kAhead = 8;  // batches

  void Run() {
    RowBatch batch;
    for (;;) {
      const int result = sqlite3_step(statement_);
      if (result == SQLITE_ROW) {
        batch.Add(Column(0), Column(1));
        if (batch.Rows() < RowBatch::kRows) continue;
      }
      batch.Close();
      RowBatch next = batch.Following();
      std::unique_lock lock(mutex_);
      if (batch.Rows() > 0) {
        changed_.wait(lock, [&] { return ready_.size() < kAhead || stopped_; });
        if (stopped_) return;
        ready_.push_back(std::move(batch));
      }
      changed_.notify_all();
      if (result != SQLITE_ROW) {
        failed_ = result != SQLITE_DONE;
        done_ = true;
        return;
      }
      batch = std::move(next);
    }
  }

  std::string_view Column(int column) const {
    // The text first: its size is the size of the text form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

  sqlite3_stmt* const statement_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RowBatch> ready_;
  bool done_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  // The caller's: the batch being read.
  RowBatch current_;
  std::optional<RowBatch::Reader> reader_;
  std::size_t left_ = 0;
  std::thread thread_;  // last: it starts on the members above
};

}  // namespace

void Storage::StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
void Storage::DatabaseDeleter::operator()(sqlite3* database) const { sqlite3_close(database); }

Storage::Storage(const std::filesystem::path& dir, Sync sync) : dir_(dir), sync_(sync) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  file_ = (dir / "treedb.sqlite").string();
  OpenDatabase();
  journal_ = std::make_unique<Journal>(dir, id_, sync == Sync::Full);
  std::vector<std::shared_ptr<const JournalRecord>> replayed;
  for (JournalRecord& record : journal_->Recover(appliedAtOpen_))
    replayed.push_back(std::make_shared<const JournalRecord>(std::move(record)));
  std::uint64_t applied = appliedAtOpen_;
  if (!replayed.empty()) {
    ApplyRecords(replayed);
    applied = replayed.back()->number;
    Log(LogLevel::Info, "journal_replayed", {{"file", file_}, {"records", replayed.size()}});
  }
  journal_->StartAfter(applied);
  // Files of large commits are all applied now, or were never journaled.
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().filename().string().starts_with(kLargePrefix)) std::filesystem::remove(entry.path(), error);
  }
  apply_->applied = apply_->appended = applied;
  applier_ = std::thread([this] { ApplyLoop(); });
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
  Execute(kCreateJournalState);
  Execute("INSERT INTO journal_state SELECT randomblob(16), 0 WHERE NOT EXISTS (SELECT 1 FROM journal_state)");
  {
    Statement state = Prepare("SELECT database_id, applied FROM journal_state");
    if (sqlite3_step(state.get()) != SQLITE_ROW) Fail("has no journal state");
    const auto* id = static_cast<const char*>(sqlite3_column_blob(state.get(), 0));
    id_.assign(id != nullptr ? id : "", static_cast<std::size_t>(sqlite3_column_bytes(state.get(), 0)));
    appliedAtOpen_ = static_cast<std::uint64_t>(sqlite3_column_int64(state.get(), 1));
    if (id_.size() != Journal::kIdBytes) Fail("has a damaged journal state");
  }
  deleteExact_ = Prepare("DELETE FROM nodes WHERE path = ?1");
  // Keys never hold '/', and '0' follows '/', so [P/, P0) is exactly the rows below P.
  deleteBelow_ = Prepare("DELETE FROM nodes WHERE path >= ?1 || '/' AND path < ?1 || '0'");
  static_assert(std::size_t{1} << (kInsertSizes - 1) == kRowsPerInsert);
  for (std::size_t k = 0; k < kInsertSizes; ++k) inserts_[k] = Prepare(InsertSql(std::size_t{1} << k).c_str());
  begin_ = Prepare("BEGIN IMMEDIATE");
  commit_ = Prepare("COMMIT");
  markApplied_ = Prepare("UPDATE journal_state SET applied = ?1");
}

void Storage::CloseDatabase() noexcept {
  // Statements first: a connection with statements left does not close.
  for (Statement* statement : {&deleteExact_, &deleteBelow_, &begin_, &commit_, &markApplied_}) statement->reset();
  for (Statement& statement : inserts_) statement.reset();
  database_.reset();
}

std::string Storage::InsertSql(std::size_t rows) {
  // Rows of one statement go in in order: of two at one path, the later stands.
  std::string sql = "INSERT OR REPLACE INTO nodes (path, value) VALUES (?, ?)";
  for (std::size_t i = 1; i < rows; ++i) sql += ", (?, ?)";
  return sql;
}

Storage::~Storage() {
  {
    std::lock_guard lock(apply_->mutex);
    apply_->stopping = true;
  }
  apply_->recordsCame.notify_all();
  apply_->progress.notify_all();
  applier_.join();
}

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
  // Records on their way hold rows, or removed them: either way the database was not empty.
  if (Unapplied() > 0) return false;
  std::lock_guard connection(connection_);
  Statement any = Prepare("SELECT 1 FROM nodes LIMIT 1");
  return sqlite3_step(any.get()) != SQLITE_ROW;
}

void Storage::Load(Tree& tree) {
  // A large commit's changes are read from its file as SQLite takes them, not merged here.
  std::uint64_t lastLarge = 0;
  {
    std::lock_guard lock(apply_->mutex);
    for (const auto& record : apply_->pending) {
      if (ChangesFile(record->changes)) lastLarge = record->number;
    }
  }
  if (lastLarge > 0) WaitApplied(*apply_, lastLarge);
  // With the connection held, the applier is between transactions: SQLite holds the records up
  // to its mark, and every later one is still pending.
  std::lock_guard connection(connection_);
  std::uint64_t applied = 0;
  {
    Statement mark = Prepare("SELECT applied FROM journal_state");
    if (sqlite3_step(mark.get()) != SQLITE_ROW) Fail("read failed");
    applied = static_cast<std::uint64_t>(sqlite3_column_int64(mark.get(), 0));
  }
  RowChanges changes;
  {
    std::lock_guard lock(apply_->mutex);
    for (const auto& record : apply_->pending) {
      if (record->number > applied && !ChangesFile(record->changes)) changes.AddRecord(record->changes);
    }
  }
  // Path order keeps each subtree's rows together, so the tree is built as the rows stream by;
  // the changes SQLite does not have yet are merged in, in the same order.
  Statement all = Prepare("SELECT path, value FROM nodes ORDER BY path");
  RowsAhead rows(all.get());
  bool rowRead = false;  // a row is read and not yet taken
  bool rowsDone = false;
  std::string_view rowPath;
  std::string_view rowJson;
  auto exact = changes.Exact().begin();
  const auto exactEnd = changes.Exact().end();
  try {
    tree.Load([&](StoredScalar& row) {
      while (true) {
        if (!rowRead && !rowsDone) {
          const RowsAhead::Read read = rows.Next(rowPath, rowJson);
          if (read == RowsAhead::Read::Failed) Fail("read failed");
          rowsDone = read == RowsAhead::Read::Done;
          rowRead = !rowsDone;
        }
        if (rowRead && (exact == exactEnd || rowPath < exact->first)) {
          rowRead = false;
          if (changes.Covers(rowPath)) continue;
          row.path = rowPath;
          row.json = rowJson;
          return true;
        }
        if (exact == exactEnd) return false;
        if (rowRead && rowPath == exact->first) rowRead = false;  // replaced or removed
        const auto& [path, json] = *exact++;
        if (!json) continue;
        row.path = path;
        row.json = *json;
        return true;
      }
    });
  } catch (const InvalidInput& e) {
    throw StorageError(file_ + ": damaged row " + e.what());
  }
}

void Storage::Begin() { record_.clear(); }

void Storage::RunWithPath(sqlite3_stmt* statement, std::string_view path) {
  sqlite3_bind_text(statement, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  Run(statement);
}

void Storage::Write(const Path& path, const Value& value, const Footprint& before) {
  WriteRows(path, value.is_null() || value.is_object(), before, [&](const RowVisitor& row) {
    std::string where = path.empty() ? std::string() : FormatPath(path);
    ForEachRow(where, value, [&](const std::string& rowPath, const Value& leaf) { row(rowPath, JsonText(leaf)); });
  });
}

void Storage::Write(const Path& path, const BuiltValue& value, const Footprint& before) {
  WriteRows(path, value.IsNull() || value.IsObject(), before, [&](const RowVisitor& row) {
    value.ForEachRow(path.empty() ? std::string() : FormatPath(path),
                     [&](const StoredScalar& stored) { row(stored.path, stored.json); });
  });
}

void Storage::WriteRows(const Path& path, bool objectOrNull, const Footprint& before,
                        const std::function<void(const RowVisitor&)>& forEachRow) {
  // A scalar over a scalar is replaced by the put below.
  const bool deleteScalar = before.scalar && objectOrNull;
  if (before.scalarAbove)
    Change(RowOp::DeleteExact, FormatPath(Path(path.begin(), path.begin() + *before.scalarAbove)));
  if (deleteScalar) Change(RowOp::DeleteExact, FormatPath(path));
  if (before.children) Change(RowOp::DeleteBelow, path.empty() ? std::string() : FormatPath(path));
  forEachRow([this](std::string_view rowPath, std::string_view json) {
    Change(RowOp::Put, rowPath.empty() ? std::string_view("/") : rowPath, json);
  });
}

void Storage::Change(RowOp op, std::string_view path, std::string_view json) {
  AppendRowOp(record_, op, path, json);
  if (record_.size() >= kLargeRecord) SpillChanges();
}

void Storage::SpillChanges() {
  if (largeFd_ < 0) {
    // Named after the record that will name it; one left by a crash before that record was
    // written is written over, or removed at the next start.
    largeFile_ = std::string(kLargePrefix) + std::to_string(journal_->Last() + 1);
    const std::string path = (dir_ / largeFile_).string();
    largeFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (largeFd_ < 0) throw StorageError(path + ": cannot be created: " + std::strerror(errno));
  }
  if (const int error = WriteFully(largeFd_, record_))
    throw StorageError((dir_ / largeFile_).string() + ": cannot be written: " + std::strerror(error));
  record_.clear();
}

void Storage::DropChangesFile() noexcept {
  if (largeFd_ >= 0) ::close(largeFd_);
  largeFd_ = -1;
  if (largeFile_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(dir_ / largeFile_, ignored);
  largeFile_.clear();
}

void Storage::RunChange(RowOp op, std::string_view path, std::string_view json) {
  if (op == RowOp::Put) return PutRow(path, json);
  // A delete must find the rows put before it.
  InsertRows();
  RunWithPath(op == RowOp::DeleteExact ? deleteExact_.get() : deleteBelow_.get(), path);
}

void Storage::PutRow(std::string_view path, std::string_view json) {
  rows_.emplace_back(path, json);
  if (rows_.size() == kRowsPerInsert) InsertRows();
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
  if (largeFd_ >= 0) {
    SpillChanges();
    const std::string path = (dir_ / largeFile_).string();
    // On disk, name and all, before the record that names it counts.
    if (sync_ == Sync::Full && (::fdatasync(largeFd_) != 0 || !SyncToDisk(dir_)))
      throw StorageError(path + ": cannot be flushed to disk: " + std::strerror(errno));
    ::close(largeFd_);
    largeFd_ = -1;
    AppendRowOp(record_, RowOp::ChangesInFile, largeFile_);
  }
  if (record_.empty()) return;  // nothing was written (412s, refusals)
  ApplyState& state = *apply_;
  std::uint64_t applied = 0;
  {
    std::lock_guard lock(state.mutex);
    applied = state.applied;
  }
  const std::uint64_t number = journal_->Append(record_, applied);
  largeFile_.clear();  // the applier's now
  auto record = std::make_shared<JournalRecord>();
  record->number = number;
  record->changes.swap(record_);
  bool first = false;
  {
    std::lock_guard lock(state.mutex);
    first = state.pending.empty();
    state.pending.push_back(std::move(record));
    state.appended = number;
  }
  // The applier waits for the first record only; those that come while it gathers join it.
  if (first) state.recordsCame.notify_one();
}

void Storage::Rollback() noexcept {
  record_.clear();
  DropChangesFile();
}

void Storage::ApplyLoop() {
  ApplyState& state = *apply_;
  std::unique_lock lock(state.mutex);
  unsigned failuresWhileStopping = 0;
  while (true) {
    state.recordsCame.wait(lock, [&] { return state.stopping || !state.pending.empty(); });
    if (state.pending.empty()) return;
    if (!state.stopping && state.waiters == 0)
      state.recordsCame.wait_for(lock, kGather, [&] { return state.stopping || state.waiters > 0; });
    const std::vector<std::shared_ptr<const JournalRecord>> records(state.pending.begin(), state.pending.end());
    lock.unlock();
    std::string problem;
    try {
      ApplyRecords(records);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    lock.lock();
    if (problem.empty()) {
      state.applied = records.back()->number;
      while (!state.pending.empty() && state.pending.front()->number <= state.applied) state.pending.pop_front();
      state.problem.clear();
      state.progress.notify_all();
      continue;
    }
    // The records stay in the journal and in memory: tried again, or replayed at the next start.
    Log(LogLevel::Error, "store_error", {{"operation", "apply"}, {"records", records.size()}, {"message", problem}});
    state.problem = problem;
    state.progress.notify_all();
    if (state.stopping && ++failuresWhileStopping == 3) return;
    state.recordsCame.wait_for(lock, kRetryAfter);
  }
}

void Storage::ApplyRecords(const std::vector<std::shared_ptr<const JournalRecord>>& records) {
  std::vector<std::string> files;
  std::lock_guard connection(connection_);
  try {
    rows_.clear();
    Run(begin_.get());
    // Records of changes are merged up to a large commit's, which is run as it stands, in order.
    RowChanges changes;
    const auto applyMerged = [&] {
      for (const std::string& path : changes.DeletedBelow()) RunWithPath(deleteBelow_.get(), path);
      for (const auto& [path, json] : changes.Exact()) {
        if (!json) RunWithPath(deleteExact_.get(), path);
      }
      for (const auto& [path, json] : changes.Exact()) {
        if (json) PutRow(path, *json);
      }
      InsertRows();
      changes = RowChanges();
    };
    for (const auto& record : records) {
      const std::optional<std::string_view> file = ChangesFile(record->changes);
      if (!file) {
        changes.AddRecord(record->changes);
        continue;
      }
      applyMerged();
      ApplyChangesFile(*file);
      files.emplace_back(*file);
    }
    applyMerged();
    sqlite3_bind_int64(markApplied_.get(), 1, static_cast<sqlite3_int64>(records.back()->number));
    Run(markApplied_.get());
    Run(commit_.get());
  } catch (...) {
    rows_.clear();
    if (!sqlite3_get_autocommit(database_.get())) sqlite3_exec(database_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  std::error_code ignored;
  for (const std::string& file : files) std::filesystem::remove(dir_ / file, ignored);
}

void Storage::ApplyChangesFile(std::string_view name) {
  const std::filesystem::path path = dir_ / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw StorageError(path.string() + ": cannot be read; it holds a commit of the journal");
  std::string changes;
  std::vector<char> chunk(1 << 20);
  const RowOpVisitor run = [this](RowOp op, std::string_view rowPath, std::string_view json) {
    RunChange(op, rowPath, json);
  };
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    changes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    std::size_t whole = 0;
    try {
      whole = ForEachWholeRowOp(changes, run);
    } catch (const StorageError&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw StorageError(path.string() + ": damaged: " + e.what());
    }
    changes.erase(0, whole);
  }
  if (in.bad() || !changes.empty()) throw StorageError(path.string() + ": damaged: its last change is cut short");
}

void Storage::WaitApplied(ApplyState& state, std::uint64_t number) {
  std::unique_lock lock(state.mutex);
  if (state.applied >= number) return;
  ++state.waiters;
  state.recordsCame.notify_one();
  const bool applied = state.progress.wait_for(lock, kCatchUpFor, [&] { return state.applied >= number; });
  --state.waiters;
  if (!applied)
    throw StorageError("the journal is not applied to the database yet: " +
                       (state.problem.empty() ? std::string("it is still being applied") : state.problem));
}

std::function<void()> Storage::CatchUp() const {
  return [state = apply_] {
    std::uint64_t appended = 0;
    {
      std::lock_guard lock(state->mutex);
      appended = state->appended;
    }
    WaitApplied(*state, appended);
  };
}

std::string Storage::ApplyProblem() const {
  std::lock_guard lock(apply_->mutex);
  return apply_->problem;
}

std::uint64_t Storage::Unapplied() const {
  std::lock_guard lock(apply_->mutex);
  return apply_->appended - apply_->applied;
}

std::uint64_t Storage::SizeBytes() const {
  std::uint64_t total = journal_->SizeBytes();
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_ + suffix, error);
    if (!error) total += size;
  }
  return total;
}

bool SyncToDisk(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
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
  // A rollback journal rather than a write-ahead log, so the copy is complete in one file; an id
  // of its own, so that a journal of the database copied is never replayed into it.
  if (sqlite3_exec(copy.get(), "PRAGMA journal_mode=DELETE; UPDATE journal_state SET database_id = randomblob(16)",
                   nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(copy.get(), "cannot finish the copy");
}

}  // namespace treedb
