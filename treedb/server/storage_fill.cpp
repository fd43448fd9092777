// Storage's fill: a whole value stored at once in an empty database (a seed of a million matches
// at the first start), as fast as SQLite takes rows.

#include "treedb/server/storage.h"

#include "treedb/server/row_batch.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace treedb {
namespace {

// Thrown inside a row source's walk to end it once the fill has failed.
struct FillFailed {};

void RemoveDatabaseFiles(const std::string& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ignored);
}

}  // namespace

// Batches go from the thread that reads the rows to this job's thread, which inserts them into
// the fresh file, commits and syncs it. The reader never waits: it is done with its source as
// soon as it has read it, however far behind SQLite is.
class Storage::FillJob {
 public:
  // `id` and `applied`: the database's journal state, which the fresh file takes over.
  FillJob(std::string fresh, std::string id, std::uint64_t applied)
      : fresh_(std::move(fresh)), id_(std::move(id)), applied_(applied), thread_([this] { Run(); }) {}
  ~FillJob() {
    EndOfRows();
    thread_.join();
  }

  // The reader's side. False once the job has failed: the rest would be thrown away.
  bool Add(std::string_view path, std::string_view json) {
    filling_.Add(path, json);
    if (filling_.Rows() < RowBatch::kRows) return true;
    filling_.Close();
    RowBatch next = filling_.Following();
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(filling_));
    changed_.notify_all();
    filling_ = std::move(next);
    return !failure_;
  }
  void EndOfRows() {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    filling_.Close();
    full_.push_back(std::move(filling_));
    ended_ = true;
    changed_.notify_all();
  }

  // Waits for the fresh file to be complete and on disk; rethrows what stopped it.
  void Wait() {
    EndOfRows();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  // Calls `ready` once the file is complete or the job failed: at once when it is already.
  void WhenReady(std::function<void()> ready) {
    {
      std::lock_guard lock(mutex_);
      if (!done_) {
        ready_ = std::move(ready);
        return;
      }
    }
    ready();
  }

  const std::string& File() const { return fresh_; }

 private:
  // The next batch, or nullopt after the last.
  std::optional<RowBatch> Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || !full_.empty(); });
    if (full_.empty()) return std::nullopt;
    RowBatch batch = std::move(full_.front());
    full_.pop_front();
    return batch;
  }

  void Run() {
    std::exception_ptr failure;
    try {
      Write();
      if (!SyncToDisk(fresh_)) throw StorageError(fresh_ + ": cannot be written to disk");
    } catch (...) {
      failure = std::current_exception();
    }
    std::function<void()> ready;
    {
      std::lock_guard lock(mutex_);
      failure_ = failure;
      done_ = true;
      changed_.notify_all();
      ready = std::move(ready_);
    }
    if (ready) ready();
  }

  void Write() {
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(fresh_.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, DatabaseDeleter> database(raw);
    const auto fail = [&](const std::string& what) { Storage::Fail(database.get(), fresh_, what); };
    if (opened != SQLITE_OK) fail("cannot be created");
    const auto execute = [&](const char* sql) { Storage::Execute(database.get(), fresh_, sql); };
    const auto prepare = [&](const std::string& sql) {
      return Storage::Prepare(database.get(), fresh_, sql.c_str(), sql);
    };
    // No journal and no syncing: until it is complete, nothing reads this file, and a file left
    // by a crash is thrown away.
    execute("PRAGMA journal_mode=OFF");
    execute("PRAGMA synchronous=OFF");
    execute(kCreateTable);
    execute(kCreateJournalState);
    {
      Statement state = prepare("INSERT INTO journal_state VALUES (?1, ?2)");
      sqlite3_bind_blob(state.get(), 1, id_.data(), static_cast<int>(id_.size()), SQLITE_STATIC);
      sqlite3_bind_int64(state.get(), 2, static_cast<sqlite3_int64>(applied_));
      if (sqlite3_step(state.get()) != SQLITE_DONE) fail("seeding failed");
    }
    execute("BEGIN");
    {
      Statement one = prepare(InsertSql(1));
      Statement many = prepare(InsertSql(kRowsPerInsert));
      const auto run = [&](sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) fail("seeding failed");
        sqlite3_reset(statement);
      };
      const auto bind = [](sqlite3_stmt* statement, int at, std::string_view text) {
        sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      };
      // The paths of one statement's rows: bound in place, they must all stay until the
      // statement has run, and the reader keeps only the last.
      std::vector<std::string> paths(kRowsPerInsert);
      while (std::optional<RowBatch> batch = Next()) {
        RowBatch::Reader reader(*batch);
        const std::size_t rows = batch->Rows();
        std::size_t row = 0;
        const auto next = [&](std::size_t slot) {
          const RowBatch::Row read = reader.Next();
          paths[slot].assign(read.path);
          ++row;
          return read.json;
        };
        while (rows - row >= kRowsPerInsert) {
          for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
            const std::string_view json = next(i);
            bind(many.get(), static_cast<int>(2 * i + 1), paths[i]);
            bind(many.get(), static_cast<int>(2 * i + 2), json);
          }
          run(many.get());
        }
        while (row < rows) {
          const std::string_view json = next(0);
          bind(one.get(), 1, paths[0]);
          bind(one.get(), 2, json);
          run(one.get());
        }
      }
    }
    execute("COMMIT");
    // Marked for a write-ahead log in its header, as OpenDatabase would leave it.
    execute("PRAGMA journal_mode=WAL");
    database.reset();
    if (std::filesystem::exists(fresh_ + "-wal")) throw StorageError(fresh_ + ": not closed cleanly");
  }

  const std::string fresh_;
  const std::string id_;
  const std::uint64_t applied_;
  RowBatch filling_;  // the reader's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RowBatch> full_;
  bool ended_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::function<void()> ready_;
  std::thread thread_;  // last: it starts on the members above
};

void Storage::FillJobDeleter::operator()(FillJob* job) const { delete job; }

void Storage::StartFill(const RowSource& rows) {
  // The file is replaced, so what it holds must be nothing.
  if (fill_ || !Empty()) throw StorageError(file_ + ": not empty; nothing was seeded");
  const std::string fresh = file_ + ".seeding";
  RemoveDatabaseFiles(fresh);  // what a crash midway left
  std::uint64_t applied = 0;
  {
    std::lock_guard lock(apply_->mutex);
    applied = apply_->applied;
  }
  fill_.reset(new FillJob(fresh, id_, applied));
  try {
    rows([&](std::string_view path, std::string_view json) {
      if (!fill_->Add(path.empty() ? std::string_view("/") : path, json)) throw FillFailed{};
    });
  } catch (const FillFailed&) {
    // FinishFill reports why.
  } catch (...) {
    // Some rows are missing.
    AbandonFill();
    throw;
  }
  fill_->EndOfRows();
}

void Storage::WhenFillReady(std::function<void()> done) {
  if (fill_) {
    fill_->WhenReady(std::move(done));
  } else {
    done();
  }
}

void Storage::AbandonFill() noexcept {
  if (!fill_) return;
  const std::string fresh = fill_->File();
  fill_.reset();
  RemoveDatabaseFiles(fresh);
}

void Storage::FinishFill() {
  if (!fill_) return;
  const std::string fresh = fill_->File();
  // Nothing is in the journal yet (writes wait for the fill), so the applier has nothing to do.
  std::lock_guard connection(connection_);
  try {
    fill_->Wait();
    fill_.reset();
    CloseDatabase();
    // Closing the last connection checkpoints and removes the log; one still there belongs to
    // another connection and would be replayed into the new file.
    if (std::filesystem::exists(file_ + "-wal"))
      throw StorageError(file_ + ": open in another process; the seed was not stored");
    std::error_code error;
    std::filesystem::remove(file_ + "-shm", error);
    std::filesystem::rename(fresh, file_, error);
    if (error) throw StorageError(file_ + ": cannot be replaced by the seeded database: " + error.message());
    SyncToDisk(std::filesystem::path(file_).parent_path().string());
  } catch (...) {
    fill_.reset();
    RemoveDatabaseFiles(fresh);
    if (!database_) OpenDatabase();
    throw;
  }
  OpenDatabase();
}

}  // namespace treedb
