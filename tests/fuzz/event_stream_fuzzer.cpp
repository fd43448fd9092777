// libFuzzer target: bytes of a server-sent event stream, fed whole and in pieces whose sizes the
// input's first byte chooses. Besides crashes it checks that the pieces give exactly the events
// the whole gives: the network may cut a stream anywhere.

#include "platform/database/event_stream_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<platform::ServerEvent> Parse(std::string_view bytes, std::size_t piece) {
  platform::EventStreamParser parser(4096);
  std::vector<platform::ServerEvent> events;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!parser.Feed(bytes.substr(at, piece), [&](const platform::ServerEvent& e) { events.push_back(e); })) {
      events.push_back({"(too large)", ""});
      break;
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 7;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto whole = Parse(bytes, bytes.size() + 1);
  const auto pieces = Parse(bytes, piece);
  if (whole.size() != pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].name != pieces[i].name || whole[i].data != pieces[i].data) std::abort();
  }
  return 0;
}
