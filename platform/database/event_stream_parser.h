#pragma once
// EventStreamParser: splits the bytes of a server-sent event stream into events. Bytes come in
// pieces of any size; an event is complete at its blank line. Lines end in \n, \r\n or \r;
// "event:" names the event, "data:" lines are joined with \n, lines starting with ':' are
// comments, other fields are ignored.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct ServerEvent {
  std::string name;  // "message" when the stream gave none
  std::string data;
};

class EventStreamParser {
 public:
  // At most this many bytes of one unfinished event are kept; beyond that Feed returns false.
  explicit EventStreamParser(std::size_t maxEventBytes = 16 * 1024 * 1024) : maxEventBytes_(maxEventBytes) {}

  // Feeds the next bytes and calls `onEvent` for every event they complete. Returns false, and
  // keeps nothing, when an event grows beyond the limit (the stream should be dropped).
  bool Feed(std::string_view bytes, const std::function<void(const ServerEvent&)>& onEvent);
  // Forgets a partial event, for a new connection.
  void Reset();

 private:
  void Line(std::string_view line, const std::function<void(const ServerEvent&)>& onEvent);

  std::size_t maxEventBytes_;
  std::string line_;
  bool afterCarriageReturn_ = false;
  std::string name_;
  std::string data_;
  bool hasData_ = false;
};

}  // namespace platform
