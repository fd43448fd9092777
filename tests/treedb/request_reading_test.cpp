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
  // A Beast parser that is not eager stops after the header; eager lets put go on into the body.
  parser.eager(true);
  boost::beast::error_code error;
  std::size_t used = 0;
  // One put need not take all the bytes, so the rest is offered again from where it stopped.
  // Running out of text before the message is complete is reported as need_more, so a truncated
  // request never passes for a parsed one.
  while (used < text.size() && !parser.is_done()) {
    const std::size_t n = parser.put(boost::asio::buffer(text.data() + used, text.size() - used), error);
    if (error) return error;
    used += n;
  }
  return parser.is_done() ? boost::beast::error_code() : http::error::need_more;
}

// Field names match in any case, and "X-Device-Secreu", which differs from a kept name only in its
// last letter, must not match. The chunks of 3 and 4 bytes hold {"a and ":1}, which join to the
// seven bytes of {"a":1}.
TEST(RequestReading, TheFirstOfEachFieldIsKeptAndTheBodyIsWholeAcrossChunks) {
  RequestHead head;
  ASSERT_FALSE(ParseInto(head,
                         "PUT /players/p1/level.json HTTP/1.1\r\nHost: x\r\nx-device-secret: first\r\n"
                         "X-Device-Secret: second\r\nIf-Match: \"a\"\r\nIf-Match: \"b\"\r\nX-Other: ignored\r\n"
                         "X-Device-Secreu: ignored\r\nACCEPT-encoding: gzip\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n"));
  EXPECT_EQ(head.method, http::verb::put);
  EXPECT_EQ(head.methodText, "PUT");
  EXPECT_EQ(head.target, "/players/p1/level.json");
  EXPECT_EQ(head.deviceSecret, "first");
  EXPECT_EQ(head.ifMatch, "\"a\"");
  EXPECT_EQ(head.acceptEncoding, "gzip");
  EXPECT_EQ(head.transferEncoding, "chunked");
  EXPECT_EQ(head.body, "{\"a\":1}");
}

// Both requests are read into the same head, as on a connection that is kept open. The second
// sends no credentials and no body, so anything still there would come from the first and would
// let one request act with the secret of another.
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

// HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to stay open. Within
// one Connection field "close" wins over "keep-alive" in any case of letters, but a second
// Connection field is not looked at, so keep-alive followed by a separate close stays open.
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

// ReadPlainRequest returns the number of bytes it used, or 0 to leave the text to RequestParser. A
// nonzero result must match the full parser in the head, the content length and the bytes used,
// since either of the two may read a given request.
TEST(RequestReading, APlainRequestReadsAsTheParserReadsItAndAnyOtherIsLeftToTheParser) {
  // The limits are small so that short texts can cross them: the first case has a header of 134
  // bytes and passes, while the last has a field value of 200 and does not. A body of 11 bytes is
  // one over the other limit.
  constexpr std::size_t kHeaderLimit = 200;
  constexpr std::uint64_t kBodyLimit = 10;
  const std::string secret = "X-Device-Secret: " + std::string(40, 's') + "\r\n";
  const struct {
    std::string text;
    bool plain;
  } cases[] = {
      {"PUT /players/p1/level.json HTTP/1.1\r\nHost: 127.0.0.1\r\n" + secret + "Content-Length: 1\r\n\r\n5", true},
      {"GET /a.json?x=%22y%22 HTTP/1.0\r\nconnection: Keep-Alive\r\naccept:text/event-stream  \r\n\r\n", true},
      {"PATCH /a.json HTTP/1.1\r\nIF-MATCH:  \"a\" \r\nIf-Match: \"b\"\r\nX-Other:\r\nOrigin: o\r\n"
       "Content-Length: 007\r\n\r\n{\"b\":2}",
       true},
      {"DELETE /a.json HTTP/1.1\r\nContent-Length: 0\r\n\r\nGET /b.json HTTP/1.1\r\n\r\n", true},
      // Left to the parser: what it reads otherwise or refuses, and what has not all come.
      {"GET /a.json HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false},
      {"PUT /a.json HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n5\r\n0\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nUpgrade: x\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nAccept: a\r\n b\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nAccept: a\tb\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nAccept: caf\xc3\xa9\r\n\r\n", false},
      {"GET /caf\xc3\xa9.json HTTP/1.1\r\n\r\n", false},
      // The same past the first sixteen bytes of a run.
      {"GET /aaaaaaaaaaaaaaaaaaaa\x7f.json HTTP/1.1\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nAccept: aaaaaaaaaaaaaaaaaaaa\tb\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nAccept: aaaaaaaaaaaaaaaaaaaa\xff\r\n\r\n", false},
      {"get /a.json HTTP/1.1\r\n\r\n", false},
      {"GET /a.json HTTP/1.2\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nBad Name: x\r\n\r\n", false},
      {"GET /a.json HTTP/1.1\r\nAccept: a\nX: b\r\n\r\n", false},
      {"PUT /a.json HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\n5", false},
      {"PUT /a.json HTTP/1.1\r\nContent-Length: 1 \r\n\r\n5", true},
      {"PUT /a.json HTTP/1.1\r\nContent-Length: 1,1\r\n\r\n5", false},
      {"PUT /a.json HTTP/1.1\r\nContent-Length: 11\r\n\r\n12345678901", false},
      {"PUT /a.json HTTP/1.1\r\nContent-Length: 2\r\n\r\n5", false},
      {"GET /a.json HTTP/1.1\r\nHost: x\r\n", false},
      {"GET /a.json HTTP/1.1\r\nX: " + std::string(kHeaderLimit, 'x') + "\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RequestHead plain;
    std::optional<std::uint64_t> contentLength;
    // Only the first request may be used up. In the DELETE case that is 46 bytes, and the GET
    // behind it stays for the next read.
    const std::size_t used = ReadPlainRequest(c.text, kHeaderLimit, kBodyLimit, plain, contentLength);
    ASSERT_EQ(used != 0, c.plain);
    // Zero promises nothing about what was written to the head so far, so there is nothing to
    // compare.
    if (!c.plain) continue;
    RequestHead parsed;
    RequestParser parser(parsed);
    // The parser gets the same limits as the quick reader, so that both judge a text by the same
    // bounds.
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    parser.eager(true);
    boost::beast::error_code error;
    // One call is enough here: the whole text is in one buffer, and a plain request has either no
    // body or one of a stated length.
    EXPECT_EQ(parser.put(boost::asio::buffer(c.text), error), used);
    EXPECT_FALSE(error);
    EXPECT_TRUE(parser.is_done());
    // The heads are compared whole, so a field that only one of the two readers fills shows up
    // here.
    EXPECT_TRUE(plain == parsed);
    // The parser returns a boost::optional, which is turned into a std::optional for the
    // comparison. A request without the field must leave it empty, which is not the same as a
    // length of 0.
    EXPECT_EQ(contentLength,
              parser.content_length() ? std::optional<std::uint64_t>(*parser.content_length()) : std::nullopt);
  }
}

// A plus becomes a blank only when the caller asks for it. Hex digits may be in either case, and a
// percent sign needs two of them: "ab%4" ends too early, and in "%%41" the first sign is followed
// by another sign.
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
  // The two parts of a target differ: %2D in a key gives "-", and the plus in a parameter gives a
  // blank. The parameters keep their order, so orderBy is the second.
  const Target target = ParseTarget("/players/p%2D1/level.json?print=silent&orderBy=%22a+b%22");
  EXPECT_EQ(target.path, (Path{"players", "p-1", "level"}));
  ASSERT_EQ(target.parameters.size(), 2u);
  EXPECT_EQ(target.parameters[1], (std::pair<std::string, std::string>{"orderBy", "\"a b\""}));
  EXPECT_THROW(ParseTarget("/a//b.json"), InvalidInput);
  EXPECT_THROW(ParseTarget("/a/%zz.json"), InvalidInput);
}

TEST(RequestReading, ATargetsKeysAreCheckedInOrderAndABadOneIsRefusedWithItsReason) {
  // Builds a path of n keys, the last one chosen by the caller: keys(3, "x") is /k/k/x.json.
  const auto keys = [](int n, const std::string& last = "k") {
    std::string path;
    for (int i = 1; i < n; ++i) path += "/k";
    return path + "/" + last + ".json";
  };
  // The last rows fix the order of the checks. With a bad 33rd key the refusal names the key, so a
  // key is checked before the depth it brings. With 34 keys and an empty last one the refusal
  // names the depth, so reading stops at the 33rd and never reaches the empty key. "/.json" is the
  // root, with no keys.
  const struct {
    std::string target;
    std::size_t depth;    // of the path read
    const char* refusal;  // or null
  } cases[] = {
      {"/.json", 0, nullptr},
      {"/players/p1/level.json?print=silent", 3, nullptr},
      {keys(32), 32, nullptr},
      {"a.json", 0, "bad path: a path is /<keys>.json"},
      {"/a/b", 0, "bad path: a path is /<keys>.json"},
      {"/a//b.json", 0, "bad path: an empty key between slashes"},
      {"/a/.json", 0, "bad path: an empty key between slashes"},
      {"/a/b$.json", 0, "bad path: key contains '$'"},
      {keys(33), 0, "bad path: deeper than 32 keys"},
      {keys(33, "$"), 0, "bad path: key contains '$'"},
      {keys(34), 0, "bad path: deeper than 32 keys"},
      {keys(34, ""), 0, "bad path: deeper than 32 keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    if (c.refusal == nullptr) {
      EXPECT_EQ(ParseTarget(c.target).path.size(), c.depth);
      continue;
    }
    try {
      ParseTarget(c.target);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without throwing, so
      // the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const InvalidInput& e) {
      // The whole message is compared, so rewording a refusal in the target reader means changing
      // this table too.
      EXPECT_STREQ(e.what(), c.refusal);
    }
  }
}

// Counts the calls instead of setting a flag, so that an object expired twice is noticed.
class Watched : public Deadlined {
 public:
  void Expire() override { ++expired; }
  int expired = 0;
};

// Four objects cover the cases: one already due, one due in an hour, one that never had a limit
// set, and one that its owner drops while it is watched.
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
  // The loop's list held copies only while the loop ran, so this drops the test's last reference.
  // The sweep still has to get past that entry and reach the others.
  gone.reset();
  // Three intervals leave time for more than one sweep, so an object that stayed due would be
  // expired again and the count of 1 below would fail.
  io.run_for(3 * DeadlineSweep::kInterval);
  EXPECT_EQ(due->expired, 1);
  // The largest time point stands for no limit: expiring clears the deadline, which is what keeps
  // the next sweep from calling Expire again.
  EXPECT_EQ(due->Deadline(), std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(later->expired, 0);
  EXPECT_EQ(never->expired, 0);
}

}  // namespace
}  // namespace treedb
