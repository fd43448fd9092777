/*
 * Turns an event and its fields into one line of text and writes it to stderr or to a test sink.
 * Log and LogAlways both end in Write, which redacts text values, asks the rate limit (for Log
 * only), formats the line and sends it out. Settings, secrets, buckets and counters live in a
 * single LogState behind one mutex, held until the line is out. A secret is redacted only in lines
 * logged after its AddLogSecret, so register it before logging anything that could hold it.
 */
#include "treedb/server/log.h"

#include "treedb/server/file_writes.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace treedb {
namespace {

using Clock = std::chrono::steady_clock;

// A token bucket: `burst` lines at once, then `perSecond`.
struct Bucket {
  double tokens;
  Clock::time_point refilled;
  std::uint64_t held = 0;  // lines held back since the last one written

  // Refills for the time since the last call, up to `burst`, then takes one token if there is a
  // whole one. A refusal keeps the fraction: at 2 a second an empty bucket holds 0.5 after 250 ms
  // and refuses, then 1.0 after another 250 ms and lets the line through.
  bool Take(double burst, double perSecond, Clock::time_point now) {
    tokens = std::min(burst, tokens + std::chrono::duration<double>(now - refilled).count() * perSecond);
    refilled = now;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  }
};

// Per event: a burst of 20, then 2 a second; all events: 100, then 20 a second. At some 200
// bytes a line that bounds a sustained flood to about 350 MB a day, and usually far less.
constexpr double kEventBurst = 20, kEventRate = 2;
constexpr double kTotalBurst = 100, kTotalRate = 20;

struct LogState {
  std::mutex mutex;
  LogFormat format = LogFormat::KeyValue;
  std::vector<std::string> secrets;
  // One bucket per distinct event name, kept until ResetLogForTesting, so event names should come
  // from a fixed set and not from client text.
  std::unordered_map<std::string, Bucket> events;
  Bucket total{kTotalBurst, Clock::now()};
  std::uint64_t suppressed = 0;
  std::function<void(const std::string&)> sink;
};

LogState& State() {
  static LogState state;
  return state;
}

const char* LevelName(LogLevel level) {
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

std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  return text;
}

// Runs before the line is formatted, because escaping could change a secret's characters and hide
// the match.
std::string Redact(std::string value, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    for (auto at = value.find(secret); at != std::string::npos; at = value.find(secret, at)) {
      value.replace(at, secret.size(), "[redacted]");
    }
  }
  return value;
}

// An empty value is not bare, so it is written as key="". The loop variable is unsigned because,
// as signed chars, the bytes of UTF-8 text would be negative and pass for control characters.
bool IsBare(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return false;
  }
  return true;
}

// Quotes a value that holds spaces, quotes or control characters, so that one event stays on
// one line whatever a client put into a path.
void AppendKeyValue(std::string& line, std::string_view key, const std::string& value) {
  line += ' ';
  line += key;
  line += '=';
  if (IsBare(value)) {
    line += value;
    return;
  }
  line += '"';
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c == '\n') {
      line += "\\n";
    } else if (c < ' ' || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '"';
}

struct Field {
  std::string_view key;
  std::string value;
  bool isNumber;
};

// In JSON a field named like an earlier one, "time" included, replaces its value; the key=value
// form writes both.
std::string Format(LogFormat format, LogLevel level, std::string_view event, const std::vector<Field>& fields) {
  if (format == LogFormat::Json) {
    nlohmann::ordered_json line;
    line["time"] = Now();
    line["level"] = LevelName(level);
    line["event"] = std::string(event);
    for (const auto& field : fields) {
      auto& slot = line[std::string(field.key)];
      if (field.isNumber) {
        // Parsed so that the number appears without quotes; its text comes from std::to_string of
        // an integer, which is valid JSON.
        slot = nlohmann::ordered_json::parse(field.value, nullptr, false);
      } else {
        slot = field.value;
      }
    }
    // Client text may hold invalid UTF-8, on which dump would throw by default; `replace` writes
    // U+FFFD instead.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::string line = "time=" + Now() + " level=" + LevelName(level);
  AppendKeyValue(line, "event", std::string(event));
  for (const auto& field : fields) AppendKeyValue(line, field.key, field.value);
  return line + "\n";
}

void Write(bool limited, LogLevel level, std::string_view event, std::initializer_list<LogField> fields) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  std::vector<Field> lineFields;
  lineFields.reserve(fields.size() + 1);
  for (const auto& field : fields) {
    lineFields.push_back(
        {field.key, field.isNumber ? field.value : Redact(field.value, state.secrets), field.isNumber});
  }
  if (limited) {
    const auto now = Clock::now();
    auto [entry, inserted] = state.events.try_emplace(std::string(event), Bucket{kEventBurst, now});
    Bucket& bucket = entry->second;
    // The event's own bucket first, so a flood of one event does not drain the shared one.
    if (!bucket.Take(kEventBurst, kEventRate, now) || !state.total.Take(kTotalBurst, kTotalRate, now)) {
      ++bucket.held;
      ++state.suppressed;
      return;
    }
    // With the shared bucket full, 25 equal events at once write 20 lines and hold 5; half a
    // second later the next one is written with suppressed=5.
    if (bucket.held > 0) {
      lineFields.push_back({"suppressed", std::to_string(bucket.held), true});
      bucket.held = 0;
    }
  }
  const std::string line = Format(state.format, level, event, lineFields);
  if (state.sink) {
    // The mutex is still held here, so a sink that logs would deadlock.
    state.sink(line);
    return;
  }
  // One write per line, so lines of different threads never interleave.
  WriteFully(STDERR_FILENO, line);
}

}  // namespace

void Log(LogLevel level, std::string_view event, std::initializer_list<LogField> fields) {
  Write(true, level, event, fields);
}

void LogAlways(LogLevel level, std::string_view event, std::initializer_list<LogField> fields) {
  Write(false, level, event, fields);
}

void SetLogFormat(LogFormat format) {
  std::lock_guard lock(State().mutex);
  State().format = format;
}

void AddLogSecret(std::string secret) {
  // An empty secret would match at the same position again and again, and Redact would not finish.
  if (secret.empty()) return;
  std::lock_guard lock(State().mutex);
  State().secrets.push_back(std::move(secret));
}

std::uint64_t SuppressedLogLines() {
  std::lock_guard lock(State().mutex);
  return State().suppressed;
}

void SetLogSinkForTesting(std::function<void(const std::string& line)> sink) {
  std::lock_guard lock(State().mutex);
  State().sink = std::move(sink);
}

void ResetLogForTesting() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.format = LogFormat::KeyValue;
  state.secrets.clear();
  state.events.clear();
  state.total = Bucket{kTotalBurst, Clock::now()};
  state.suppressed = 0;
  state.sink = nullptr;
}

}  // namespace treedb
