#pragma once
// Online backups for GET /backup: a consistent copy of the store, taken on a thread of its own
// while the server goes on serving, into a file in the data folder that the answer then streams.
//
// One backup at a time: a copy reads the whole database, and two at once would only double the
// disk traffic.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace treedb {

class Backups {
 public:
  // `copy(target)` writes the copy (throwing on failure); an empty function means the store
  // cannot be backed up this way. Files are made in `folder`; leftovers of a crash are removed.
  Backups(std::filesystem::path folder, std::function<void(const std::filesystem::path&)> copy);
  // Waits for a copy under way.
  ~Backups();

  // Starts a copy; `done` is called on the backup thread with the finished file (the caller
  // removes it) or with an empty path and the reason. Returns false, calling nothing, while
  // another copy is under way.
  bool Start(std::function<void(const std::filesystem::path& file, const std::string& problem)> done);

  // False when the store cannot be backed up.
  bool Supported() const { return static_cast<bool>(copy_); }

 private:
  std::filesystem::path folder_;
  std::function<void(const std::filesystem::path&)> copy_;
  std::mutex mutex_;
  std::thread worker_;
  bool running_ = false;
  unsigned next_ = 0;
};

}  // namespace treedb
