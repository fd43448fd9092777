// What a connection keeps of a request's header, and the sweep that keeps its time limits.

#include "treedb/core/value.h"
#include "treedb/server/deadline_sweep.h"
#include "treedb/server/request_parser.h"
#include "treedb/server/request_target.h"

#include <gtest/gtest.h>

namespace treedb {
namespace {

namespace http = boost::beast::http;

// Parses `text` whole into `head`; the parser's error, if any.
boost::beast::error_code ParseInto(RequestHead& head, const std::string& text) {
  RequestParser parser(head);
  parser.eager(true);
  boost::beast::error_code error;
  std::size_t used = 0;
  while (used < text.size() && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(text.data() + used, text.size() - used), error);
    if (error) return error;
    used += n;
  }
  return parser.is_done() ? boost::beast::error_code() : http::error::need_more;
}

TEST(RequestReading, TheFirstOfEachFieldIsKeptAndTheBodyIsWholeAcrossChunks) {
  RequestHead head;
  ASSERT_FALSE(ParseInto(head,
                         "PUT /players/p1/level.json HTTP/1.1\r\nHost: x\r\nx-device-secret: first\r\n"
                         "X-Device-Secret: second\r\nIf-Match: \"a\"\r\nIf-Match: \"b\"\r\nX-Other: ignored\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n"));
  EXPECT_EQ(head.method, http::verb::put);
  EXPECT_EQ(head.methodText, "PUT");
  EXPECT_EQ(head.target, "/players/p1/level.json");
  EXPECT_EQ(head.deviceSecret, "first");
  EXPECT_EQ(head.ifMatch, "\"a\"");
  EXPECT_EQ(head.transferEncoding, "chunked");
  EXPECT_EQ(head.body, "{\"a\":1}");
}

TEST(RequestReading, ANewRequestKeepsNothingOfTheLastOneOnTheConnection) {
  RequestHead head;
  ASSERT_FALSE(ParseInto(head,
                         "PUT /a.json HTTP/1.1\r\nAuthorization: Bearer t\r\nX-Device-Secret: s\r\nOrigin: o\r\n"
                         "Content-Length: 2\r\n\r\n{}"));
  ASSERT_FALSE(ParseInto(head, "GET /b.json HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n"));
  EXPECT_EQ(head.method, http::verb::get);
  EXPECT_EQ(head.target, "/b.json");
  EXPECT_EQ(head.accept, "text/event-stream");
  EXPECT_EQ(head.authorization, "");
  EXPECT_EQ(head.deviceSecret, "");
  EXPECT_EQ(head.origin, "");
  EXPECT_EQ(head.body, "");
}

TEST(RequestReading, KeepAliveFollowsTheVersionAndTheFirstConnectionField) {
  const struct {
    const char* header;
    bool keepAlive;
  } cases[] = {
      {"GET /a.json HTTP/1.1\r\n\r\n", true},
      {"GET /a.json HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", true},
      {"GET /a.json HTTP/1.0\r\n\r\n", false},
      {"GET /a.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    RequestHead head;
    ASSERT_FALSE(ParseInto(head, c.header)) << c.header;
    EXPECT_EQ(head.KeepAlive(), c.keepAlive) << c.header;
  }
}

TEST(RequestReading, PercentEscapesDecodeAndBadOnesAreRefused) {
  const struct {
    const char* text;
    bool plusIsBlank;
    const char* decoded;  // null: refused
  } cases[] = {
      {"", false, ""},          {"plain", false, "plain"}, {"a%2Fb%2fc", false, "a/b/c"}, {"%22x%22", true, "\"x\""},
      {"a+b", true, "a b"},     {"a+b", false, "a+b"},     {"%41%42", false, "AB"},       {"ab%", false, nullptr},
      {"ab%4", false, nullptr}, {"ab%4G", false, nullptr}, {"%%41", false, nullptr},
  };
  for (const auto& c : cases) {
    if (c.decoded == nullptr) {
      EXPECT_THROW(PercentDecode(c.text, c.plusIsBlank), InvalidInput) << c.text;
    } else {
      EXPECT_EQ(PercentDecode(c.text, c.plusIsBlank), c.decoded) << c.text;
    }
  }
  const Target target = ParseTarget("/players/p%2D1/level.json?print=silent&orderBy=%22a+b%22");
  EXPECT_EQ(target.path, (Path{"players", "p-1", "level"}));
  ASSERT_EQ(target.parameters.size(), 2u);
  EXPECT_EQ(target.parameters[1], (std::pair<std::string, std::string>{"orderBy", "\"a b\""}));
  EXPECT_THROW(ParseTarget("/a//b.json"), InvalidInput);
  EXPECT_THROW(ParseTarget("/a/%zz.json"), InvalidInput);
}

class Watched : public Deadlined {
 public:
  void Expire() override { ++expired; }
  int expired = 0;
};

TEST(RequestReading, TheSweepExpiresWhatIsDueOnceAndLeavesTheRest) {
  boost::asio::io_context io;
  auto due = std::make_shared<Watched>();
  auto later = std::make_shared<Watched>();
  auto never = std::make_shared<Watched>();
  auto gone = std::make_shared<Watched>();
  due->ExpireAfter(std::chrono::milliseconds(0));
  later->ExpireAfter(std::chrono::hours(1));
  gone->ExpireAfter(std::chrono::milliseconds(0));
  auto& sweep = boost::asio::use_service<DeadlineSweep>(io);
  for (const auto& watched : {due, later, never, gone}) sweep.Watch(watched);
  gone.reset();
  io.run_for(3 * DeadlineSweep::kInterval);
  EXPECT_EQ(due->expired, 1);
  EXPECT_EQ(due->Deadline(), std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(later->expired, 0);
  EXPECT_EQ(never->expired, 0);
}

}  // namespace
}  // namespace treedb
