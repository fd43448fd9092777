#pragma once
// Keeps a second server off a data folder that one already serves.
//
// Two servers on one SQLite file would each answer from a tree of their own while their
// commits interleave in the file: each would answer writes as stored that the other never
// sees, and a restart keeps only some of them. The lock is an flock on a file in the folder,
// released by the system when the process ends, however it ends.

#include <filesystem>

namespace treedb {

class DataFolderLock {
 public:
  // Creates the folder when needed; throws std::runtime_error when another process holds it.
  explicit DataFolderLock(const std::filesystem::path& folder);
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace treedb
