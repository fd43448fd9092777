/*
 * Runs store copies one at a time on a worker thread: Start sets running_ and launches the worker,
 * which copies, logs the outcome, clears running_ and then calls done. The worker holds mutex_
 * neither while copying nor in done.
 */
#include "treedb/server/backups.h"

#include "treedb/server/log.h"

#include <chrono>

namespace treedb {
namespace {

constexpr std::string_view kPrefix = "backup-in-progress-";

}  // namespace

Backups::Backups(std::filesystem::path folder, std::function<void(const std::filesystem::path&)> copy)
    : folder_(std::move(folder)), copy_(std::move(copy)) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    // Searching back from position 0 can match only at the start, so other files in the folder
    // stay.
    if (entry.path().filename().string().rfind(kPrefix, 0) == 0) std::filesystem::remove(entry.path(), error);
  }
}

Backups::~Backups() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  // Joined without the lock, which the copy takes when it finishes.
  if (worker.joinable()) worker.join();
}

bool Backups::Start(std::function<void(const std::filesystem::path& file, const std::string& problem)> done) {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  if (worker_.joinable()) worker_.join();  // the last one has finished; only its thread remains
  running_ = true;
  // Numbering restarts with each object, so the first file is backup-in-progress-1.sqlite again.
  const auto file = folder_ / (std::string(kPrefix) + std::to_string(++next_) + ".sqlite");
  worker_ = std::thread([this, file, done = std::move(done)] {
    const auto started = std::chrono::steady_clock::now();
    std::string problem;
    try {
      copy_(file);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (problem.empty()) {
      std::error_code error;
      Log(LogLevel::Info, "backup", {{"bytes", std::filesystem::file_size(file, error)}, {"ms", took.count()}});
    } else {
      Log(LogLevel::Error, "store_error", {{"operation", "backup"}, {"message", problem}});
      std::error_code ignored;
      // A failed copy may leave part of a file, or none; the error code keeps the removal from
      // throwing.
      std::filesystem::remove(file, ignored);
    }
    {
      // Cleared before done is called, so a Start arriving meanwhile is accepted and waits at its
      // join until done returns.
      std::lock_guard finished(mutex_);
      running_ = false;
    }
    done(problem.empty() ? file : std::filesystem::path(), problem);
  });
  return true;
}

}  // namespace treedb
