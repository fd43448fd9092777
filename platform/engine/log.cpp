/*
 * Keeps the lines in one vector, where taken_ counts those at the front that TakeNew has already
 * returned. Each method here that touches the lines holds the mutex, and readers get copies.
 */
#include "platform/engine/log.h"

#include <iostream>

namespace platform {

namespace {
constexpr std::size_t kKeptLines = 10000;
}

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "info";
}

void Log::Write(LogLevel level, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (echo_) std::cerr << LogLevelName(level) << ": " << text << "\n";
  // A full log drops its older half in one step, and taken_ moves with it. With 10000 lines and
  // 7000 taken, 5000 go and taken_ becomes 2000; with 3000 taken it becomes 0, as the dropped
  // lines go whether read or not.
  if (lines_.size() >= kKeptLines) {
    std::size_t drop = lines_.size() / 2;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(drop));
    taken_ = taken_ > drop ? taken_ - drop : 0;
  }
  lines_.push_back({level, text});
}

std::vector<LogLine> Log::TakeNew() {
  std::lock_guard lock(mutex_);
  std::vector<LogLine> fresh(lines_.begin() + static_cast<std::ptrdiff_t>(taken_), lines_.end());
  taken_ = lines_.size();
  return fresh;
}

std::vector<LogLine> Log::All() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

namespace {
// The caller must hold the log's lock, because the iterators point into lines_. An empty `text`
// matches any line.
bool AnyContains(std::vector<LogLine>::const_iterator from, std::vector<LogLine>::const_iterator to,
                 const std::string& text) {
  for (; from != to; ++from)
    if (from->text.find(text) != std::string::npos) return true;
  return false;
}
}  // namespace

bool Log::Contains(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return AnyContains(lines_.begin(), lines_.end(), text);
}

bool Log::UnreadContains(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return AnyContains(lines_.begin() + static_cast<std::ptrdiff_t>(taken_), lines_.end(), text);
}

}  // namespace platform
