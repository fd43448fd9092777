#pragma once
// The server's log: one line per event on stderr, with a level, an event name and key=value
// fields, or one JSON object per line for log collectors.
//
//   Log(LogLevel::Warning, "refused", {{"kind", "rate"}, {"address", address}});
//   time=2026-12-23T20:01:02.345Z level=warning event=refused kind=rate address=10.0.0.7
//
// Each event name may write a burst of lines and then a few per second, and all events together
// a bounded number per second, so a client that provokes refusals cannot fill a disk; a line
// written after others of its event were held back carries `suppressed=N`. Start and stop lines
// are never held back. Values that match a registered secret (the operator token) are written
// as "[redacted]", so a secret never reaches the log even when a field holds it by mistake.
// Callable from any thread.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace treedb {

enum class LogLevel { Info, Warning, Error };
enum class LogFormat { KeyValue, Json };

// One field of a log line; text or a whole number.
struct LogField {
  LogField(std::string_view fieldKey, std::string_view text) : key(fieldKey), value(text) {}
  LogField(std::string_view fieldKey, const char* text) : key(fieldKey), value(text) {}
  LogField(std::string_view fieldKey, const std::string& text) : key(fieldKey), value(text) {}
  template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
  LogField(std::string_view fieldKey, Number number) : key(fieldKey), value(std::to_string(number)), isNumber(true) {}

  std::string_view key;
  std::string value;
  bool isNumber = false;
};

// Writes one line for `event` unless the rate limit holds it back.
void Log(LogLevel level, std::string_view event, std::initializer_list<LogField> fields = {});

// Writes one line for `event` whatever the rate limit; for start and stop only.
void LogAlways(LogLevel level, std::string_view event, std::initializer_list<LogField> fields = {});

// Chooses the line format (key=value until set).
void SetLogFormat(LogFormat format);

// Registers a secret that must never be written; empty texts are ignored.
void AddLogSecret(std::string secret);

// Lines held back by the rate limit since the server started.
std::uint64_t SuppressedLogLines();

// Sends lines to `sink` instead of stderr (tests); an empty function restores stderr.
void SetLogSinkForTesting(std::function<void(const std::string& line)> sink);

// Forgets the rate-limit state and secrets and restores stderr and key=value (tests).
void ResetLogForTesting();

}  // namespace treedb
