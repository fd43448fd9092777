/*
 * Keeps one count of bytes done, which moves both source and file offset.
 */
#include "treedb/server/file_writes.h"

#include <unistd.h>

#include <cerrno>

namespace treedb {

int WriteFully(int fd, std::string_view bytes, std::optional<std::uint64_t> at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const char* from = bytes.data() + done;
    const std::size_t left = bytes.size() - done;
    // With `at` 4096 and 100 bytes done, this resumes at 4196.
    const ssize_t wrote = at ? ::pwrite(fd, from, left, static_cast<off_t>(*at + done)) : ::write(fd, from, left);
    if (wrote < 0 && errno == EINTR) continue;
    // A zero return sets no errno; retrying it could loop forever.
    if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace treedb
