// libFuzzer target: raw bytes as an HTTP request, through the server's request parser, the
// target and query decoding, the JSON parser and the rules, into a tree with subscriptions.
// Besides crashes it checks that the server's parser keeps what the library's full parser reads
// (fields, body, keep-alive), that a request read as a plain one reads as through the parser,
// and that every change report, applied to a subscriber's copy, gives exactly what a fresh read
// gives.

#include "treedb/core/normalize.h"
#include "treedb/core/tree.h"
#include "treedb/server/owner_hash.h"
#include "treedb/server/request_parser.h"
#include "treedb/server/request_target.h"
#include "treedb/server/rules.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

namespace http = boost::beast::http;
using namespace treedb;

const Rules& ProjectRules() {
  static const Rules rules = Rules::Load(std::string(TINTARO_CONTENT_DIR) + "/db/rules.json");
  return rules;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void Exercise(const RequestHead& request) {
  Tree tree(ProjectRules().Indexes());
  tree.Set({}, Value::parse(R"({"Games":{"count":"2","1":{"state":"waiting"},"2":{"state":"playing","x":[1,2]}},
                                "players":{"p":{"game":1}}})"));
  const std::vector<Path> watched = {{}, {"Games"}, {"Games", "1", "state"}, {"players", "p"}, {"Games", "3"}};
  std::vector<SubscriptionId> ids;
  std::vector<Value> copies;
  for (const auto& path : watched) {
    ids.push_back(tree.Subscribe(path));
    copies.push_back(tree.Get(path));
  }
  try {
    const Target target = ParseTarget(request.target);
    const Query query = ParseQuery(target.parameters);
    (void)ProjectRules().MayRead(target.path);
    (void)ProjectRules().MayQuery(target.path, query);
    WriteResult result;
    switch (request.method) {
      case http::verb::get:
        (void)tree.Find(target.path, query).dump();
        return;
      case http::verb::put: {
        const Value value = Normalize(ParseJson(request.body), target.path.size());
        (void)ProjectRules().JudgeWrite(tree, {{target.path, &value}}, std::string(40, 'a'));
        result = tree.Set(target.path, value);
        break;
      }
      case http::verb::patch:
        result = tree.Update(target.path, ParseJson(request.body));
        break;
      case http::verb::delete_:
        result = tree.Delete(target.path);
        break;
      default:
        return;
    }
    for (const auto& change : result.changes) {
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if (std::find(change.subscribers.begin(), change.subscribers.end(), ids[i]) != change.subscribers.end()) {
          ApplyChange(copies[i], change);
        }
      }
    }
    for (std::size_t i = 0; i < watched.size(); ++i) Check(copies[i] == tree.Get(watched[i]));
    // A query on the indexed node must agree with the same query on an unindexed copy.
    Tree plain;
    plain.Set({}, tree.Get({}));
    const Query waiting = ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}, {"limitToLast", "2"}});
    Check(plain.Find({"Games"}, waiting) == tree.Find({"Games"}, waiting));
  } catch (const InvalidInput&) {
    // A refused request; the tree must be as it was, which the next input starts from anyway.
  }
}

}  // namespace

// The first value of a field in the full parser's map, as the server keeps it.
std::string First(const http::request<http::string_body>& message, const char* name) {
  return std::string(message[name]);
}

// A request that the server reads as a plain one reads exactly as through the library's parser,
// under the usual limits and under limits that the input can reach.
void CheckPlain(std::string_view input, std::size_t headerLimit, std::uint64_t bodyLimit) {
  RequestHead plain;
  std::optional<std::uint64_t> contentLength;
  const std::size_t used = ReadPlainRequest(input, headerLimit, bodyLimit, plain, contentLength);
  if (used == 0) return;
  RequestHead parsed;
  RequestParser parser(parsed);
  parser.header_limit(static_cast<std::uint32_t>(headerLimit));
  parser.body_limit(bodyLimit);
  parser.eager(true);
  boost::beast::error_code error;
  Check(parser.put(boost::asio::buffer(input.data(), input.size()), error) == used && !error && parser.is_done());
  Check(plain == parsed);
  Check(contentLength.has_value() == parser.content_length().has_value() &&
        (!contentLength || *contentLength == *parser.content_length()));
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckPlain(input, 16 * 1024, 64 * 1024);
  CheckPlain(input, 64, 8);
  RequestHead head;
  RequestParser parser(head);
  http::request_parser<http::string_body> full;
  boost::beast::error_code error;
  boost::beast::error_code fullError;
  for (auto* p : {static_cast<http::basic_parser<true>*>(&parser), static_cast<http::basic_parser<true>*>(&full)}) {
    p->header_limit(16 * 1024);
    p->body_limit(64 * 1024);
    p->eager(true);
    boost::beast::error_code& e = p == &parser ? error : fullError;
    p->put(boost::asio::buffer(data, size), e);
    if (!e && !p->is_done()) p->put_eof(e);
  }
  Check(error == fullError);
  if (error || !parser.is_done()) return 0;
  const auto& message = full.get();
  Check(head.method == message.method() && head.methodText == std::string(message.method_string()) &&
        head.target == std::string(message.target()) && head.version == message.version() &&
        head.body == message.body() && head.KeepAlive() == message.keep_alive());
  Check(head.origin == First(message, "Origin") && head.authorization == First(message, "Authorization") &&
        head.transferEncoding == First(message, "Transfer-Encoding") && head.accept == First(message, "Accept") &&
        head.acceptEncoding == First(message, "Accept-Encoding") &&
        head.ifNoneMatch == First(message, "If-None-Match") && head.ifMatch == First(message, "If-Match") &&
        head.deviceSecret == First(message, kDeviceSecretHeader) &&
        head.accessControlRequestMethod == First(message, "Access-Control-Request-Method") &&
        head.accessControlRequestHeaders == First(message, "Access-Control-Request-Headers"));
  Exercise(head);
  return 0;
}
