// Storage::Fill: a whole tree stored at once in an empty database (a seed of a million matches
// at the first start), as fast as SQLite takes rows.

#include "treedb/server/storage.h"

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

// Rows on their way from the tree to SQLite: the path and JSON text of each, one after another.
struct RowBatch {
  static constexpr std::size_t kRows = 4096;

  std::string text;
  std::vector<std::uint32_t> ends;  // where each path and each JSON text ends in `text`

  std::size_t Rows() const { return ends.size() / 2; }
  void Add(const StoredScalar& row) {
    text += row.path;
    ends.push_back(static_cast<std::uint32_t>(text.size()));
    text += row.json;
    ends.push_back(static_cast<std::uint32_t>(text.size()));
  }
  std::string_view Piece(std::size_t at) const {
    const std::uint32_t start = at == 0 ? 0 : ends[at - 1];
    return std::string_view(text).substr(start, ends[at] - start);
  }
  void Clear() {
    text.clear();
    ends.clear();
  }
};

// Batches handed from the thread that walks the tree to the one that inserts them, a few at a
// time, so the walk (sorting keys, printing scalars) runs beside SQLite instead of before it.
class BatchPipe {
 public:
  static constexpr std::size_t kInFlight = 4;

  BatchPipe() : spare_(kInFlight) {}

  // The walker's side. An empty batch to fill; nullopt once the inserter has given up.
  std::optional<RowBatch> Spare() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return cancelled_ || !spare_.empty(); });
    if (cancelled_) return std::nullopt;
    RowBatch batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }
  void Send(RowBatch batch) {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(batch));
    changed_.notify_all();
  }
  void Finish(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    finished_ = true;
    failure_ = failure;
    changed_.notify_all();
  }

  // The inserter's side. The next batch; nullopt once all were taken. Rethrows what stopped
  // the walk.
  std::optional<RowBatch> Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || !full_.empty(); });
    if (!full_.empty()) {
      RowBatch batch = std::move(full_.front());
      full_.pop_front();
      return batch;
    }
    if (failure_) std::rethrow_exception(failure_);
    return std::nullopt;
  }
  void GiveBack(RowBatch batch) {
    batch.Clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
    changed_.notify_all();
  }
  void Cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RowBatch> spare_;
  std::deque<RowBatch> full_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::exception_ptr failure_;
};

// Thrown inside the walk to end it once the inserter has given up.
struct WalkCancelled {};

// Walks `tree` into `pipe` on a thread of its own, from construction until joined.
class TreeWalker {
 public:
  TreeWalker(const Tree& tree, BatchPipe& pipe) : pipe_(pipe), thread_([&tree, &pipe] { Walk(tree, pipe); }) {}
  ~TreeWalker() {
    pipe_.Cancel();
    thread_.join();
  }

 private:
  static void Walk(const Tree& tree, BatchPipe& pipe) {
    try {
      std::optional<RowBatch> batch = pipe.Spare();
      if (!batch) return;
      tree.ForEachStoredScalar([&](const StoredScalar& row) {
        batch->Add(row);
        if (batch->Rows() < RowBatch::kRows) return;
        pipe.Send(std::move(*batch));
        batch = pipe.Spare();
        if (!batch) throw WalkCancelled{};
      });
      pipe.Send(std::move(*batch));
      pipe.Finish(nullptr);
    } catch (const WalkCancelled&) {
      pipe.Finish(nullptr);
    } catch (...) {
      pipe.Finish(std::current_exception());
    }
  }

  BatchPipe& pipe_;
  std::thread thread_;
};

// Makes what was written to `path` (a file or a folder) durable.
bool SyncToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

void RemoveDatabaseFiles(const std::string& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ignored);
}

}  // namespace

void Storage::WriteFresh(const std::string& fresh, const Tree& tree) {
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(fresh.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<sqlite3, DatabaseDeleter> database(raw);
  const auto fail = [&](const std::string& what) {
    throw StorageError(fresh + ": " + what + ": " + (database ? sqlite3_errmsg(database.get()) : "out of memory"));
  };
  if (opened != SQLITE_OK) fail("cannot be created");
  const auto execute = [&](const char* sql) {
    if (sqlite3_exec(database.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  };
  const auto prepare = [&](const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(sql);
    return Statement(statement);
  };
  // No journal and no syncing: until it is complete, nothing reads this file, and a file left
  // by a crash is thrown away.
  execute("PRAGMA journal_mode=OFF");
  execute("PRAGMA synchronous=OFF");
  execute(kCreateTable);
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
    BatchPipe pipe;
    TreeWalker walker(tree, pipe);
    while (std::optional<RowBatch> batch = pipe.Next()) {
      const std::size_t rows = batch->Rows();
      std::size_t row = 0;
      for (; row + kRowsPerInsert <= rows; row += kRowsPerInsert) {
        for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
          bind(many.get(), static_cast<int>(2 * i + 1), batch->Piece(2 * (row + i)));
          bind(many.get(), static_cast<int>(2 * i + 2), batch->Piece(2 * (row + i) + 1));
        }
        run(many.get());
      }
      for (; row < rows; ++row) {
        bind(one.get(), 1, batch->Piece(2 * row));
        bind(one.get(), 2, batch->Piece(2 * row + 1));
        run(one.get());
      }
      pipe.GiveBack(std::move(*batch));
    }
  }
  execute("COMMIT");
  // Marked for a write-ahead log in its header, as OpenDatabase would leave it.
  execute("PRAGMA journal_mode=WAL");
  database.reset();
  if (std::filesystem::exists(fresh + "-wal")) throw StorageError(fresh + ": not closed cleanly");
}

void Storage::Fill(const Tree& tree) {
  // The file is replaced, so what it holds must be nothing.
  if (!Empty()) throw StorageError(file_ + ": not empty; nothing was seeded");
  const std::string fresh = file_ + ".seeding";
  RemoveDatabaseFiles(fresh);  // what a crash midway left
  try {
    WriteFresh(fresh, tree);
    if (!SyncToDisk(fresh)) throw StorageError(fresh + ": cannot be written to disk");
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
    RemoveDatabaseFiles(fresh);
    if (!database_) OpenDatabase();
    throw;
  }
  OpenDatabase();
}

}  // namespace treedb
