/*
 * Holds an exclusive flock on treedb.lock in the data folder from construction until the
 * descriptor is closed.
 */
#include "treedb/server/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace treedb {

DataFolderLock::DataFolderLock(const std::filesystem::path& folder) {
  std::error_code error;
  // A failure here shows up in the open below, whose message names the file.
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path file = folder / "treedb.lock";
  descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor_ < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
  if (::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int reason = errno;
    ::close(descriptor_);
    // With LOCK_NB a lock held elsewhere fails at once instead of waiting.
    if (reason == EWOULDBLOCK)
      throw std::runtime_error("data folder " + folder.string() + " is in use by another treedb-server");
    throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(reason));
  }
}

DataFolderLock::~DataFolderLock() { ::close(descriptor_); }

}  // namespace treedb
