/*
 * Collects bytes into lines and lines into a name and data, which a blank line hands over as one
 * event; all state survives between calls of Feed.
 */
#include "platform/database/event_stream_parser.h"

namespace platform {

bool EventStreamParser::Feed(std::string_view bytes, const std::function<void(const ServerEvent&)>& onEvent) {
  for (char c : bytes) {
    // A \r\n split between two pieces must still end one line; otherwise its \n would pass for a
    // blank line and end the event early.
    if (afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      if (c == '\n') continue;  // the \n of a \r\n
    }
    if (c == '\r' || c == '\n') {
      afterCarriageReturn_ = c == '\r';
      std::string line = std::move(line_);
      line_.clear();
      Line(line, onEvent);
      continue;
    }
    line_.push_back(c);
    if (line_.size() + data_.size() > maxEventBytes_) {
      Reset();
      return false;
    }
  }
  return true;
}

void EventStreamParser::Reset() {
  line_.clear();
  afterCarriageReturn_ = false;
  name_.clear();
  data_.clear();
  hasData_ = false;
}

void EventStreamParser::Line(std::string_view line, const std::function<void(const ServerEvent&)>& onEvent) {
  if (line.empty()) {
    // A name without data still makes an event, while repeated blank lines make none.
    if (hasData_ || !name_.empty()) onEvent(ServerEvent{name_.empty() ? "message" : name_, data_});
    name_.clear();
    data_.clear();
    hasData_ = false;
    return;
  }
  if (line.front() == ':') return;
  std::size_t colon = line.find(':');
  std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
  // Just one space goes: "data:  x" gives " x".
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "event") {
    name_ = value;
  } else if (field == "data") {
    if (hasData_) data_.push_back('\n');
    data_.append(value);
    hasData_ = true;
  }
}

}  // namespace platform
