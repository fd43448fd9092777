#include "platform/prefs/data_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#if defined(__EMSCRIPTEN__)
#include "platform/prefs/web_storage.h"
#endif

namespace platform {

std::filesystem::path DefaultDataFolder() {
#if defined(__EMSCRIPTEN__)
  return kWebDataFolder;
#endif
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "tintaro";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "tintaro";
}

namespace {

std::runtime_error Failure(const std::string& what, const std::filesystem::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Closes the descriptor and removes the half-written temporary file unless it was committed.
struct TempFile {
  std::filesystem::path path;
  int fd = -1;
  bool committed = false;
  ~TempFile() {
    if (fd >= 0) close(fd);
    if (!committed) unlink(path.c_str());
  }
};

}  // namespace

#if defined(__EMSCRIPTEN__)
// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
#endif

void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes) {
#if defined(__EMSCRIPTEN__)
  // Kept to put back should the browser's storage refuse the new file.
  std::optional<std::string> previous = ReadWholeFile(path);
#endif
  TempFile temp{path.string() + ".new"};
  temp.fd = open(temp.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (temp.fd < 0) throw Failure("cannot create", temp.path);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(temp.fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure("cannot write", temp.path);
    written += static_cast<std::size_t>(n);
  }
  // The data must be on the disk before the rename makes it the file, or a crash could leave
  // an empty file under the real name.
  if (fsync(temp.fd) != 0) throw Failure("cannot flush", temp.path);
  close(temp.fd);
  temp.fd = -1;
  if (rename(temp.path.c_str(), path.c_str()) != 0) throw Failure("cannot replace", path);
  temp.committed = true;
#if defined(__EMSCRIPTEN__)
  CommitFile(path, bytes, previous.has_value(), previous.value_or(""));
#endif
  if (int dir = open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

std::filesystem::path SetAside(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", std::gmtime(&now));
  std::filesystem::path aside = path.string() + ".damaged-" + stamp;
  for (int n = 1; std::filesystem::exists(aside); ++n)
    aside = path.string() + ".damaged-" + stamp + "-" + std::to_string(n);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
#if defined(__EMSCRIPTEN__)
  if (!ec) CommitRename(path, aside, ReadWholeFile(aside).value_or(""));
#endif
  return ec ? std::filesystem::path() : aside;
}

}  // namespace platform
