// libFuzzer target: any bytes as a server-sent event stream. The network may cut a stream
// anywhere, so the events of the stream fed in pieces (their size set by the input's first byte)
// must be exactly those of the stream fed at once, an oversized event ending both at the same
// point. A parser with a small limit must never hand on an event larger than its limit.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/database/event_stream_parser.h"

namespace {

using platform::EventStreamParser;
using platform::ServerEvent;

constexpr std::size_t kSmallLimit = 64;

struct Outcome {
  std::vector<ServerEvent> events;
  bool tooLarge = false;
};

// Feeds `stream` in pieces of `piece` bytes until the parser refuses an event, as the client does.
Outcome Parse(std::string_view stream, std::size_t piece, std::size_t limit) {
  EventStreamParser parser(limit);
  Outcome outcome;
  for (std::size_t at = 0; at < stream.size() && !outcome.tooLarge; at += piece) {
    outcome.tooLarge = !parser.Feed(stream.substr(at, piece), [&](const ServerEvent& e) {
      if (e.data.size() > limit) std::abort();
      outcome.events.push_back(e);
    });
  }
  return outcome;
}

bool Same(const Outcome& a, const Outcome& b) {
  if (a.tooLarge != b.tooLarge || a.events.size() != b.events.size()) return false;
  for (std::size_t i = 0; i < a.events.size(); ++i)
    if (a.events[i].name != b.events[i].name || a.events[i].data != b.events[i].data) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t limit : {std::size_t{16} * 1024 * 1024, kSmallLimit})
    if (!Same(Parse(stream, piece, limit), Parse(stream, stream.size() + 1, limit))) std::abort();
  return 0;
}
