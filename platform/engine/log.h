#pragma once
// The log: information and warning lines, kept for tests and the driver, optionally echoed to
// standard error. Safe to write from any thread.

#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class LogLevel { Info, Warning, Error };

struct LogLine {
  LogLevel level;
  std::string text;
};

const char* LogLevelName(LogLevel level);

class Log {
 public:
  void Info(const std::string& text) { Write(LogLevel::Info, text); }
  void Warning(const std::string& text) { Write(LogLevel::Warning, text); }
  void Error(const std::string& text) { Write(LogLevel::Error, text); }
  void Write(LogLevel level, const std::string& text);

  // The lines written since the last call.
  std::vector<LogLine> TakeNew();
  // Every line kept so far (the log keeps the last 10,000).
  std::vector<LogLine> All() const;
  // Whether any kept line contains `text`.
  bool Contains(const std::string& text) const;
  // Whether a line not yet returned by TakeNew contains `text`.
  bool UnreadContains(const std::string& text) const;

  void EchoToStderr(bool echo) { echo_ = echo; }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  std::size_t taken_ = 0;
  bool echo_ = false;
};

}  // namespace platform
