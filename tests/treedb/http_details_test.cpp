// The real treedb-server on the edges of HTTP and JSON: bodies that are not one JSON text, codings
// it does not read, HEAD, If-Match forms, numbers it cannot keep, empty keys, refused bodies, an
// answer larger than the socket takes at once.

#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <thread>

namespace tests {
namespace {

using Json = nlohmann::ordered_json;

class HttpDetails : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Operator() const {
    return {{"Authorization", "Bearer " + server.OperatorToken()}};
  }
  HttpAnswer Put(const std::string& path, const std::string& body, std::map<std::string, std::string> headers = {}) {
    headers.merge(Operator());
    return client.Send("PUT", path, body, headers);
  }

  TreedbServerProcess server;
  HttpTestClient client{server.Port()};
};

TEST_F(HttpDetails, BodiesMustBeOneJsonTextWithNumbersKeptExactly) {
  struct Case {
    std::string body;
    int status;
    const char* stored;  // what a read gives afterwards, for a stored value
  };
  const Case cases[] = {
      {std::string("{\"a\":1}\0garbage", 15), 400, nullptr},  // cut at the NUL before
      {std::string("1\0", 2), 400, nullptr},
      {"18446744073709551616", 400, nullptr},  // 2^64
      {"123456789012345678901234567890", 400, nullptr},
      {"-9223372036854775809", 400, nullptr},
      {"18446744073709551615", 200, "18446744073709551615"},
      {"-9223372036854775808", 200, "-9223372036854775808"},
      {"1e3", 200, "1000.0"},
      {"{\"a\":[1,2.5]}", 200, R"({"a":{"0":1,"1":2.5}})"},
  };
  for (const auto& c : cases) {
    client.Send("DELETE", "/Probe.json", "", Operator());
    const auto answer = Put("/Probe.json", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " -> " << answer.body;
    const std::string read = client.Send("GET", "/Probe.json", "", Operator()).body;
    EXPECT_EQ(read, c.stored ? c.stored : "null") << c.body;
  }
}

// An operator's body of many megabytes is built into the tree as it is parsed and its text given
// back as it goes; it must answer, tag, store and refuse as a small body does.
TEST_F(HttpDetails, ALargeImportIsAnsweredStoredAndRefusedAsASmallBodyIs) {
  if (server.Store() != "sqlite") GTEST_SKIP() << "etcd refuses a request this large";
  std::string body = "{\"list\":[";
  const std::string text(2000, 'x');  // long texts: few rows for the size, so the test stays quick
  for (int key = 0; body.size() < 17 * 1024 * 1024; ++key) {
    body += (key ? "," : "") + std::string(R"({"s":"wait\"ing \u00e9)") + text + R"(","f":0.5,"n":-)" +
            std::to_string(key) + R"(,"a":[1,null,{}],"e":{}})";
  }
  body += "],\"b\":true}";
  const auto answer = Put("/Import.json", body);
  ASSERT_EQ(answer.status, 200);
  const auto read = client.Send("GET", "/Import.json", "", Operator());
  EXPECT_EQ(answer.body, read.body);
  EXPECT_EQ(answer.etag, read.etag);
  EXPECT_EQ(client.Send("GET", "/Import/list/7/s.json", "", Operator()).body, R"("wait\"ing é)" + text + "\"");
  // The operator's null and scalars take the same way: what they delete stays deleted.
  ASSERT_EQ(Put("/Gone.json", "1").status, 200);
  ASSERT_EQ(Put("/Gone.json", "null").status, 200);
  ASSERT_EQ(Put("/Kept.json", R"({"a":1})").status, 200);
  ASSERT_EQ(Put("/Kept.json", "2").status, 200);
  server.Restart();  // read back from its rows
  HttpTestClient again(server.Port());
  EXPECT_EQ(again.Send("GET", "/Import.json", "", Operator()).etag, read.etag);
  EXPECT_EQ(again.Send("GET", "/Gone.json", "", Operator()).body, "null");
  EXPECT_EQ(again.Send("GET", "/Kept.json", "", Operator()).body, "2");

  body.back() = ',';  // bad JSON at the very end, after most of the text was given back
  const auto refused = again.Send("PUT", "/Import.json", body, Operator());
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("invalid JSON"), std::string::npos) << refused.body;
  EXPECT_EQ(again.Send("GET", "/Import.json", "", Operator()).etag, read.etag);
}

TEST_F(HttpDetails, EmptyKeysAreRefused) {
  for (const char* target : {"//Games//count.json", "/Games//count.json", "/Games/count/.json", "//.json"}) {
    const auto answer = client.Send("GET", target);
    EXPECT_EQ(answer.status, 400) << target << " -> " << answer.body;
    EXPECT_TRUE(answer.Json().contains("error"));
  }
  EXPECT_EQ(client.Send("GET", "/Games/count.json").body, "0");
  EXPECT_EQ(client.Send("GET", "/.json", "", Operator()).status, 200);
}

TEST_F(HttpDetails, IfMatchTakesAStarAndWeakTags) {
  EXPECT_EQ(Put("/Probe.json", "1", {{"If-Match", "*"}}).status, 412);  // nothing there yet
  EXPECT_EQ(client.Send("GET", "/Probe.json", "", Operator()).body, "null");
  ASSERT_EQ(Put("/Probe.json", "1").status, 200);
  EXPECT_EQ(Put("/Probe.json", "2", {{"If-Match", "*"}}).status, 200);
  const std::string tag = client.Send("GET", "/Probe.json", "", Operator()).etag;
  EXPECT_EQ(Put("/Probe.json", "3", {{"If-Match", "W/\"" + tag + "\""}}).status, 200);
  EXPECT_EQ(Put("/Probe.json", "4", {{"If-Match", "W/\"" + tag + "\""}}).status, 412);  // the value moved on
  EXPECT_EQ(client.Send("GET", "/Probe.json", "", Operator()).body, "3");
}

TEST_F(HttpDetails, SilentWritesAnswerNoContent) {
  const auto silent = Put("/Probe.json?print=silent", R"({"a":"b"})");
  EXPECT_EQ(silent.status, 204);
  EXPECT_EQ(silent.body, "");
  EXPECT_EQ(client.Send("GET", "/Probe/a.json", "", Operator()).body, "\"b\"");
  EXPECT_EQ(client.Send("PATCH", "/Probe.json?print=silent", R"({"c":1})", Operator()).status, 204);
  EXPECT_EQ(Put("/Probe.json?print=loud", "1").status, 400);
  EXPECT_EQ(client.Send("GET", "/Probe.json", "", Operator()).body, R"({"a":"b","c":1})");
  // The connection goes on after a body-less answer.
  EXPECT_EQ(client.Send("GET", "/Games/count.json").body, "0");
}

TEST_F(HttpDetails, HeadIsAGetWithoutItsBody) {
  const std::string answer = SendRaw(server.Port(),
                                     "HEAD /Games/count.json HTTP/1.1\r\nHost: x\r\n\r\n"
                                     "GET /Games/count.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::size_t second = answer.find("HTTP/1.1", 1);
  ASSERT_NE(second, std::string::npos) << answer;
  const std::string head = answer.substr(0, second);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 1\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;  // no body
  EXPECT_EQ(answer.substr(answer.size() - 5), "\r\n\r\n0") << answer;
}

TEST_F(HttpDetails, OtherTransferCodingsAreRefusedAndTheConnectionClosed) {
  // Were the gzip body skipped, the request behind it would be answered as well.
  const std::string answer = SendRaw(server.Port(),
                                     "PUT /Probe.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n"
                                     "GET /Games/count.json HTTP/1.1\r\nHost: x\r\n\r\n",
                                     true);
  EXPECT_EQ(answer.rfind("HTTP/1.1 501", 0), 0u) << answer;
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
  EXPECT_EQ(client.Send("GET", "/Probe.json", "", Operator()).body, "null");
}

TEST_F(HttpDetails, AClientStillSendingARefusedBodyReadsTheRefusal) {
  const std::string body = "\"" + std::string(1024 * 1024, '1') + "\"";
  for (int round = 0; round < 10; ++round) {
    HttpTestClient own(server.Port());
    const auto answer = own.Send("PUT", "/Games/count.json", body);
    ASSERT_EQ(answer.status, 413) << round;
    EXPECT_TRUE(answer.Json().contains("error"));
  }
}

TEST_F(HttpDetails, AnAnswerLargerThanTheSocketTakesAtOnceArrivesWholeAndTheConnectionGoesOn) {
  const std::string big = "\"" + std::string(4 * 1024 * 1024, 'b') + "\"";
  ASSERT_EQ(client.Send("PUT", "/Big.json", big, Operator()).status, 200);
  // A reader with a small window: most of the answer waits for it in the server.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket slow(io);
  slow.open(boost::asio::ip::tcp::v4());
  slow.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  slow.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
  const std::string request =
      "GET /Big.json HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.OperatorToken() + "\r\n\r\n";
  boost::beast::flat_buffer buffer;
  for (int round = 0; round < 2; ++round) {
    boost::asio::write(slow, boost::asio::buffer(request));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    boost::beast::http::response_parser<boost::beast::http::string_body> answer;
    answer.body_limit(64 * 1024 * 1024);
    boost::beast::http::read(slow, buffer, answer);
    EXPECT_EQ(answer.get().result_int(), 200u) << round;
    EXPECT_EQ(answer.get().body(), big) << round;
  }
}

}  // namespace
}  // namespace tests
