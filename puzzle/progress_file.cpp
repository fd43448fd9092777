#include "puzzle/progress_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/engine/log.h"
#include "platform/prefs/data_folder.h"
#include "platform/prefs/preferences.h"
#include "puzzle/levels.h"
#include "words/preference_keys.h"

namespace puzzle {

namespace {

void PutInt32(std::string& out, std::int32_t value) {
  auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

std::int32_t GetInt32(std::string_view bytes, std::size_t offset) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// The stream with the level's four bytes left as zero.
std::string StreamTemplate() {
  std::string s;
  s.push_back('\x00');  // stream header record
  PutInt32(s, 1);       // root id
  PutInt32(s, -1);      // header id
  PutInt32(s, 1);       // major version
  PutInt32(s, 0);       // minor version
  s.push_back('\x04');  // system class with members and types
  PutInt32(s, 1);       // object id
  s.push_back('\x0C');
  s += "System.Int32";
  PutInt32(s, 1);  // member count
  s.push_back('\x07');
  s += "m_value";
  s.push_back('\x00');  // member type: primitive
  s.push_back('\x08');  // primitive type: 32-bit integer
  PutInt32(s, 0);       // the level
  s.push_back('\x0B');  // message end
  return s;
}

const std::string& Template() {
  static const std::string stream = StreamTemplate();
  return stream;
}

enum class ReadResult { Read, Missing, Unreadable };

// Reads the file with plain system calls: it is read at every board set-up, and a stream
// object costs more than the read itself.
ReadResult ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
  bytes.clear();
  char buffer[256];
  ReadResult result = ReadResult::Read;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ReadResult::Unreadable;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return result;
}

// Writes a good file, logging instead of throwing: progress in memory outlives a full disk.
void SaveOrWarn(const std::filesystem::path& file, int level, platform::Log& log) {
  try {
    SaveProgress(file, level);
  } catch (const std::exception& e) {
    log.Warning(std::string("progress not saved: ") + e.what());
  }
}

}  // namespace

std::string ProgressStream(int level) {
  std::string s = Template();
  std::string value;
  PutInt32(value, level);
  s.replace(kProgressLevelOffset, 4, value);
  return s;
}

std::optional<int> ParseProgressStream(std::string_view bytes) {
  const std::string& expected = Template();
  if (bytes.size() != expected.size()) return std::nullopt;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bool levelByte = i >= kProgressLevelOffset && i < kProgressLevelOffset + 4;
    if (!levelByte && bytes[i] != expected[i]) return std::nullopt;
  }
  return GetInt32(bytes, kProgressLevelOffset);
}

std::filesystem::path ProgressFilePath(const std::string& dataFolder) {
  return std::filesystem::path(dataFolder + "/Tintaro.dat");
}

int LoadProgress(const std::filesystem::path& file, const platform::Preferences& prefs, platform::Log& log) {
  std::string bytes;
  ReadResult read = ReadWholeFile(file, bytes);
  if (read == ReadResult::Missing) {
    SaveOrWarn(file, 0, log);
    return 0;
  }
  if (read == ReadResult::Read) {
    auto level = ParseProgressStream(bytes);
    if (level && IsLevel(*level)) return *level;
  }
  int stored = prefs.GetInt(words::keys::kLevel, 0);
  int recovered = IsLevel(stored) ? stored : 0;
  auto aside = platform::SetAside(file);
  if (aside.empty()) {
    // Writing now would destroy the only copy of what the file held.
    log.Warning("progress file " + file.string() + " is damaged and cannot be moved aside; playing level " +
                std::to_string(recovered) + " without saving over it");
    return recovered;
  }
  log.Warning("progress file " + file.string() + " is damaged; kept as " + aside.string() + ", level " +
              std::to_string(recovered) + " restored");
  SaveOrWarn(file, recovered, log);
  return recovered;
}

void SaveProgress(const std::filesystem::path& file, int level) {
  platform::WriteFileAtomically(file, ProgressStream(level));
}

}  // namespace puzzle
