// The real treedb-server process over loopback: reads, writes, tags, subscriptions, rules.

#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <thread>

namespace tests {
namespace {

using Json = nlohmann::ordered_json;

// Twenty-five entries: eight colours three times over, then one gray. kTarget below has nine, the
// eight colours once and then blue again. Tests that expect a match record to be stored rely on
// both lists passing the server's rules, so a change to either can turn an expected 200 into a
// 403.
const std::string kBoard =
    "blue,green,orange,pink,purple,red,turquoise,yellow,blue,green,orange,pink,purple,red,turquoise,"
    "yellow,blue,green,orange,pink,purple,red,turquoise,yellow,gray";
const std::string kTarget = "blue,green,orange,pink,purple,red,turquoise,yellow,blue";
const std::string kPlayer = "0123abcd-0123-4567-89ab-0123456789ab";
// The secret of the device that writes the game's records in these tests.
const std::map<std::string, std::string> kDevice = {{"X-Device-Secret", std::string(64, 'd')}};

// The match record text the game writes, with the given state.
std::string MatchRecord(const std::string& state = "waiting") {
  // The record is pasted together as text, so `state` goes in without escaping and must hold no
  // quote or backslash. MatchRecord("bogus") gives a well-formed record whose only fault is its
  // state. The stars start as texts, "3" and an empty one, although later writes to userOtherStar
  // send a bare number.
  return R"({"Datetime":"12/22/2026 11:04:05 PM","gameColors":")" + kBoard + R"(","targetColors":")" + kTarget +
         R"(","state":")" + state + R"(","userOpenStar":"3","userOtherStar":""})";
}

// Gives each TEST_F its own server process and a client bound to it. GoogleTest builds a new
// fixture for every test, so tests can count on the starting tree, where /Games/count is the
// number 0, and can reuse keys such as /Games/1 without seeing each other's writes.
class Server : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Operator() const {
    return {{"Authorization", "Bearer " + server.OperatorToken()}};
  }
  // Reads with the operator's token because the root is closed to ordinary clients, which get 403
  // for /.json. Tests take such a snapshot before a batch of refused requests and compare it
  // afterwards.
  Json Read(const std::string& path) { return client.Send("GET", path, "", Operator()).Json(); }

  // `server` must stay declared before `client`: members are initialised in declaration order and
  // the client needs server.Port(). Destruction runs the other way, so the client goes before the
  // process it talks to.
  TreedbServerProcess server;
  HttpTestClient client{server.Port(), kDevice};
};

TEST_F(Server, TheGamesWritesAndReadsOnOneConnection) {
  // The count starts as the number 0, while clients write it as a text such as "1". Code that
  // reads it has to cope with both forms.
  EXPECT_EQ(Read("/.json"), Json::parse(R"({"Games":{"count":0},"Notifications":{"count":0}})"));
  EXPECT_EQ(client.Send("PUT", "/Games/count.json", "\"1\"").body, "\"1\"");
  auto put = client.Send("PUT", "/Games/1.json", MatchRecord());
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(client.Send("PUT", "/Games/1/userOtherStar.json", "4").status, 200);
  EXPECT_EQ(client.Send("PUT", "/Games/1/state.json", "\"playing\"").status, 200);
  ASSERT_EQ(client.Send("PUT", "/players/" + kPlayer + ".json", R"({"game":0,"win":0,"level":0})").status, 200);
  EXPECT_EQ(client.Send("PUT", "/players/" + kPlayer + "/level.json", "7").status, 200);

  // Decoded, the query is orderBy="state"&equalTo="waiting"&limitToLast=1. The values are JSON
  // texts, so their quotes travel as %22. When nothing matches, the answer is null with status
  // 200, not an error or an empty object.
  auto waiting = client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1");
  EXPECT_EQ(waiting.status, 200);
  EXPECT_EQ(waiting.body, "null");  // the only match is playing now
  client.Send("PUT", "/Games/2.json", MatchRecord());
  EXPECT_EQ(
      client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1").Json().begin().key(),
      "2");
  auto check = client.Send("GET", "/players.json?orderBy=%22$key%22&equalTo=%22" + kPlayer + "%22");
  // ordered_json compares members in order, so this also fixes the order of the keys: the record
  // was written as game, win, level and must come back as game, level, win. The level is 7 because
  // the single-field write replaced the 0 of the full record.
  EXPECT_EQ(check.Json(), Json::parse(R"({")" + kPlayer + R"(":{"game":0,"level":7,"win":0}})"));
  EXPECT_EQ(client.Send("GET", "/Games/1/userOtherStar.json").body, "4");

  // A read's tag is the tag of what it returned, and changes with the value.
  const auto first = client.Send("GET", "/Games/count.json");
  EXPECT_FALSE(first.etag.empty());
  EXPECT_EQ(client.Send("GET", "/Games/count.json").etag, first.etag);
  client.Send("PUT", "/Games/count.json", "\"2\"");
  EXPECT_NE(client.Send("GET", "/Games/count.json").etag, first.etag);
}

TEST_F(Server, OperatorWritesPatchesAndDeletes) {
  // The patch creates /NewGame, which is not in the starting tree, and the delete below takes it
  // away again. Both need the operator's token; an ordinary write to this node is refused with
  // 403.
  auto patch =
      client.Send("PATCH", "/NewGame.json", R"({"GameName":"Other","GameLink":"market://details?id=x"})", Operator());
  ASSERT_EQ(patch.status, 200) << patch.body;
  EXPECT_EQ(client.Send("GET", "/NewGame/GameName.json").body, "\"Other\"");
  EXPECT_EQ(client.Send("DELETE", "/NewGame.json", "", Operator()).body, "null");
  EXPECT_EQ(client.Send("GET", "/NewGame.json").body, "null");
  // An array is stored as an object keyed by position, so [1,2] is answered as {"0":1,"1":2}. The
  // path lies outside the game's own nodes, which only works here because the operator is writing.
  EXPECT_EQ(client.Send("PUT", "/Anything/else.json", "[1,2]", Operator()).body, R"({"0":1,"1":2})");
}

TEST_F(Server, SubscriptionsSeeTheFirstValueAndChangesBelowAtAndAbove) {
  client.Send("PUT", "/Games/1.json", MatchRecord());
  // A stream opens with a put event at path "/" that carries the current value. Both opening
  // events are consumed before anything is written; otherwise every later Next() would return the
  // event before the one the test means.
  EventReader state(server.Port(), "/Games/1/state.json");
  EventReader match(server.Port(), "/Games/1.json");
  auto first = state.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "put");
  EXPECT_EQ(first->data, Json::parse(R"({"path":"/","data":"waiting"})"));
  ASSERT_TRUE(match.Next());

  client.Send("PUT", "/Games/1/state.json", "\"playing\"");  // at
  // Event paths are relative to the subscribed node. One write to /Games/1/state is therefore "/"
  // for the reader on the state itself and "/state" for the reader on the whole match.
  EXPECT_EQ(state.Next()->data, Json::parse(R"({"path":"/","data":"playing"})"));
  EXPECT_EQ(match.Next()->data, Json::parse(R"({"path":"/state","data":"playing"})"));

  client.Send("PUT", "/Games/1/state.json", "\"playing\"");  // the same value again: no event
  client.Send("PUT", "/Games/1/userOtherStar.json", "2");    // beside the state
  // This one check covers two things: had the repeated "playing" raised an event, it would arrive
  // here in place of userOtherStar. In the same way, the next state event being "finish-True"
  // shows that the write beside the state did not reach that reader.
  EXPECT_EQ(match.Next()->data, Json::parse(R"({"path":"/userOtherStar","data":2})"));

  // Patch keys may be paths, so "1/state" reaches two levels below /Games. The match reader gets a
  // patch holding only the part under /Games/1, with the key shortened to "state"; "count" lies
  // outside its node and is left out.
  client.Send("PATCH", "/Games.json", R"({"1/state":"finish-True","count":"1"})", Operator());  // above
  EXPECT_EQ(state.Next()->data, Json::parse(R"({"path":"/","data":"finish-True"})"));
  auto patch = match.Next();
  EXPECT_EQ(patch->name, "patch");
  EXPECT_EQ(patch->data, Json::parse(R"({"path":"/","data":{"state":"finish-True"}})"));

  client.Send("DELETE", "/Games/1.json", "", Operator());  // the whole match
  EXPECT_EQ(state.Next()->data, Json::parse(R"({"path":"/","data":null})"));
  // Deleting the parent gives the state reader a single event with null data, and nothing more may
  // follow within 100 ms.
  EXPECT_FALSE(state.Next(std::chrono::milliseconds(100)));
}

TEST(ServerStreams, KeepAliveEventsOnIdleStreams) {
  TreedbServerProcess server({.extraArguments = {"--keep-alive-ms", "50"}});
  EventReader reader(server.Port(), "/Notifications/count.json");
  ASSERT_EQ(reader.Next()->name, "put");
  // Nothing is written after the opening event, so a second event cannot come from a change.
  // Waiting 2000 ms against an interval of 50 ms leaves plenty of room on a slow machine.
  auto event = reader.Next(std::chrono::milliseconds(2000), true);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "keep-alive");
}

TEST_F(Server, IfMatchLetsExactlyOneOfTwoRacingWritersWin) {
  for (int round = 0; round < 20; ++round) {
    const auto read = client.Send("GET", "/Games/count.json");
    // The first round reads the bare number 0, on which get<std::string>() would throw, hence the
    // special case. Later rounds read a text: "1" becomes 2, and so on, until the twentieth round
    // writes 20.
    const int next = std::stoi(read.body == "0" ? "0" : read.Json().get<std::string>()) + 1;
    HttpAnswer answers[2];
    std::thread writers[2];
    for (int w = 0; w < 2; ++w) {
      // Each thread has its own connection and fills its own slot of `answers`, so no lock is
      // needed. `w` is captured by value because the loop goes on changing it. Both send the same
      // tag and the same new value, so only the tag check can tell the second writer from the
      // first.
      writers[w] = std::thread([&, w] {
        HttpTestClient own(server.Port());
        answers[w] = own.Send("PUT", "/Games/count.json", "\"" + std::to_string(next) + "\"",
                              {{"If-Match", "\"" + read.etag + "\""}});
      });
    }
    // Both threads are joined before any ASSERT, because a failing ASSERT returns from the test
    // and destroying a thread that is still joinable ends the whole process.
    for (auto& writer : writers) writer.join();
    const int wins = (answers[0].status == 200) + (answers[1].status == 200);
    ASSERT_EQ(wins, 1) << answers[0].status << " " << answers[1].status;
    // With exactly one 200 established, the other answer could still be some different error. If
    // neither is a 412, this picks the second one and the next check fails.
    const HttpAnswer& loser = answers[0].status == 412 ? answers[0] : answers[1];
    ASSERT_EQ(loser.status, 412);
    // The loser learns the current value and its tag, and can retry with them.
    EXPECT_EQ(loser.body, "\"" + std::to_string(next) + "\"");
    EXPECT_EQ(loser.etag, client.Send("GET", "/Games/count.json").etag);
  }
  EXPECT_EQ(client.Send("GET", "/Games/count.json").body, "\"20\"");
}

TEST_F(Server, RulesRefuseEveryForbiddenWriteAndChangeNothing) {
  client.Send("PUT", "/Games/1.json", MatchRecord());
  client.Send("PUT", "/players/" + kPlayer + ".json", R"({"game":1,"win":0,"level":3})");
  // Taken after the two valid writes, so the comparison at the end covers a stored match and a
  // stored player, not just an empty tree.
  const Json before = Read("/.json");
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
  };
  const std::string player = "/players/" + kPlayer;
  // These go through the fixture's client, which was built with the device secret, so holding that
  // secret does not open any of these paths. Where a record is involved, one detail is wrong at a
  // time: a missing field, an extra one, a text where a number belongs, or a value out of range.
  const Case cases[] = {
      {"PUT", "/NewGame.json", R"({"GameName":"x"})", 403},  // operator's node
      {"PUT", "/Notifications/count.json", "5", 403},
      {"PATCH", "/Notifications.json", R"({"1":"hi"})", 403},
      {"DELETE", "/Games/1.json", "", 403},  // deleting
      {"PUT", "/Games/1/state.json", "null", 403},
      {"PUT", "/Games.json", "{}", 403},  // above the records
      {"PUT", "/Elsewhere.json", "1", 403},
      {"PUT", "/Games/1/state.json", "\"true\"", 403},  // not a state
      {"PUT", "/Games/1/state.json", "\"finish-true\"", 403},
      {"PUT", "/Games/1/userOtherStar.json", "6", 403},  // star out of range
      {"PUT", "/Games/1/userOtherStar.json", "\"4\"", 403},
      {"PUT", "/Games/1/Datetime.json", "\"now\"", 403},  // never written alone
      {"PUT", "/Games/count.json", "7", 403},             // a text, not a number
      {"PUT", "/Games/count.json", "\"07\"", 403},
      {"PUT", "/Games/count.json", "\"-1\"", 403},
      {"PUT", "/Games/x.json", MatchRecord(), 403},  // not a match key
      {"PUT", "/Games/3.json", MatchRecord("bogus"), 403},
      {"PUT", "/Games/3.json", R"({"state":"waiting"})", 403},  // incomplete record
      {"PUT", "/Games/3.json", "\"text\"", 403},
      {"PATCH", "/Games.json", R"({"1/state":"playing","count":5})", 403},  // one bad member refuses all
      {"PUT", player + ".json", R"({"game":0,"win":0})", 403},
      {"PUT", player + ".json", R"({"game":0,"win":0,"level":0,"admin":true})", 403},
      {"PUT", player + "/win.json", "-1", 403},
      {"PUT", player + "/game.json", "1.5", 403},
      {"PUT", player + "/level.json", "\"3\"", 403},
      {"PUT", "/players/not-an-id.json", R"({"game":0,"win":0,"level":0})", 403},
      {"PUT", "/players.json", "{}", 403},
      {"PUT", "/Games/count.json", "\"1\"", 401},  // a wrong token is refused, not ignored
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers;
    if (c.status == 401) headers["Authorization"] = "Bearer wrong";
    const auto answer = client.Send(c.method, c.path, c.body, headers);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << answer.body;
    EXPECT_TRUE(answer.Json().contains("error")) << answer.body;
  }
  // Comparing the whole tree also catches half-applied requests. The refused patch held a valid
  // "1/state":"playing" beside its bad count; had that part been stored, the state would no longer
  // be "waiting".
  EXPECT_EQ(Read("/.json"), before);
  // Reads: anyone may read the game's nodes and one player record, but not list the players.
  EXPECT_EQ(client.Send("GET", "/players.json").status, 403);
  // A query does not get round the ban on listing players, even with a limit. The form that works
  // for an ordinary client is the one asking for a single key with equalTo.
  EXPECT_EQ(client.Send("GET", "/players.json?orderBy=%22$key%22&limitToFirst=5").status, 403);
  EXPECT_EQ(client.Send("GET", "/.json").status, 403);
  EXPECT_EQ(client.Send("GET", player + ".json").status, 200);
  // The matches only by key or through the small waiting-match query; the seats not at all.
  EXPECT_EQ(client.Send("GET", "/Games.json").status, 403);
  // These three pin the limit: 11 is refused, 10 is allowed, and leaving limitToLast out counts as
  // unlimited and is refused.
  EXPECT_EQ(client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=11").status, 403);
  EXPECT_EQ(client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=10").status, 200);
  EXPECT_EQ(client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22").status, 403);
  EXPECT_EQ(client.Send("GET", "/Games/1.json").status, 200);
  EXPECT_EQ(client.Send("GET", "/Owners.json").status, 403);
  // Subscriptions follow the read rules: a node that may not be read may not be streamed either.
  // The reader's constructor reports the refusal by throwing.
  EXPECT_THROW(EventReader(server.Port(), "/Games.json"), std::runtime_error);
  EXPECT_THROW(EventReader(server.Port(), "/players.json"), std::runtime_error);
}

TEST_F(Server, BadRequestsGetTheirStatusAndChangeNothing) {
  const Json before = Read("/.json");
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
  };
  // Each request is wrong in its form, so the answer must be 400 or 405 rather than the 403 of a
  // broken rule. In the overlapping patch, "1" already contains "1/state", so the two members
  // would set the same place twice.
  const Case cases[] = {
      {"PUT", "/Games/count.json", "{\"a\":", 400},  // malformed JSON
      {"PUT", "/Games/count.json", "", 400},
      {"PUT", "/Games/count.json", "\"\xff\"", 400},  // not UTF-8
      {"GET", "/Games/a.b.json", "", 400},            // bad key
      {"GET", "/Games/%2F.json", "", 400},
      {"GET", "/Games/%zz.json", "", 400},
      {"GET", "/Games", "", 400},                                   // no .json
      {"GET", "/Games.json?orderBy=%22state%22&bogus=1", "", 400},  // unknown parameter
      {"GET", "/Games.json?limitToLast=1", "", 400},                // no orderBy
      {"GET", "/Games.json?orderBy=state", "", 400},                // not JSON
      {"GET", "/Games.json?orderBy", "", 400},
      {"PATCH", "/Games.json", "[1]", 400},
      {"PATCH", "/Games.json", R"({"1/state":"closed","1":{}})", 400},  // overlapping paths (operator)
      {"PUT", "/Games/1.json?orderBy=%22state%22", "1", 400},
      {"POST", "/Games.json", "1", 405},
  };
  for (const auto& c : cases) {
    // The PATCH cases carry the operator's token so that the rules have no reason to refuse them
    // and the 400 can show. The method is turned into a std::string because comparing two char
    // pointers would compare addresses, not letters.
    const auto answer = client.Send(
        c.method, c.target, c.body,
        c.status == 400 && c.method == std::string("PATCH") ? Operator() : std::map<std::string, std::string>{});
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " -> " << answer.body;
    EXPECT_TRUE(answer.Json().contains("error")) << answer.body;
  }
  // Builds a path of 33 keys, "Games" and 32 times "k", which is refused for its depth. The write
  // after it sends 71,680 digits and two quotes, which is over the body limit and gets 413.
  std::string deep = "/Games";
  for (int i = 0; i < 32; ++i) deep += "/k";
  EXPECT_EQ(client.Send("GET", deep + ".json").status, 400);
  EXPECT_EQ(client.Send("PUT", "/Games/count.json", "\"" + std::string(70 * 1024, '1') + "\"").status, 413);
  EXPECT_EQ(Read("/.json"), before);
}

TEST_F(Server, BrokenHttpIsAnsweredOrClosedAndTheServerGoesOn) {
  const std::string answer400 = SendRaw(server.Port(), "THIS IS NOT HTTP\r\n\r\n");
  EXPECT_NE(answer400.find("400"), std::string::npos) << answer400;
  const std::string bigHeader = "GET /Games.json HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
  EXPECT_NE(SendRaw(server.Port(), bigHeader).find("431"), std::string::npos);
  // Declared larger than allowed: refused before the body is read.
  const std::string tooLarge = "PUT /Games/count.json HTTP/1.1\r\nHost: x\r\nContent-Length: 9999999\r\n\r\n\"1\"";
  EXPECT_NE(SendRaw(server.Port(), tooLarge).find("413"), std::string::npos);
  // Half a body, then the client goes away: nothing is stored, nothing is answered.
  const std::string half = "PUT /Games/count.json HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n\"12";
  EXPECT_EQ(SendRaw(server.Port(), half, true), "");
  EXPECT_EQ(client.Send("GET", "/Games/count.json").body, "0");
}

TEST(ServerLimits, RequestRatePerClientAddress) {
  // The helper's own high limit comes first on the command line; the later one counts.
  TreedbServerProcess server({.extraArguments = {"--rate-limit", "5"}});
  int refused = 0;
  HttpTestClient client(server.Port());
  for (int i = 0; i < 12; ++i) {
    const auto answer = client.Send("GET", "/Games/count.json");
    if (answer.status == 429) {
      ++refused;
      EXPECT_TRUE(answer.Json().contains("error"));
    }
  }
  // Twelve requests against a limit of 5 leave seven to refuse if all count together. Asking for
  // only five tolerates up to two more being let through while the loop runs.
  EXPECT_GE(refused, 5);
}

TEST(ServerLimits, Connections) {
  TreedbServerProcess server({.extraArguments = {"--max-connections", "3"}});
  HttpTestClient client(server.Port());
  // This request has to come first, and its connection has to stay open after the answer, because
  // it takes up one of the three places.
  EXPECT_EQ(client.Send("GET", "/Games/count.json").status, 200);
  EventReader a(server.Port(), "/Games/count.json");
  EventReader b(server.Port(), "/Games/count.json");
  // With `client` that makes three; the fourth is turned away.
  const std::string refusal = SendRaw(server.Port(), "GET /Games/count.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(refusal.find("503"), std::string::npos) << refusal;
}

TEST(ServerStreams, ASubscriberThatStopsReadingIsDroppedAndOthersGoOn) {
  TreedbServerProcess server;
  HttpTestClient writer(server.Port());
  const std::string token = "Bearer " + server.OperatorToken();
  // A raw subscriber that never reads past its request.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket stalled(io);
  stalled.open(boost::asio::ip::tcp::v4());
  // The receive buffer has to be set between open and connect, since TCP settles its window
  // scaling during the handshake. A small buffer makes data pile up on the server's side quickly
  // instead of vanishing into the client's kernel.
  stalled.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
  const std::string request =
      "GET /Big.json HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\nAuthorization: " + token + "\r\n\r\n";
  boost::asio::write(stalled, boost::asio::buffer(request));
  EventReader reader(server.Port(), "/Big.json", server.OperatorToken());
  const std::string big(512 * 1024, 'x');
  for (int i = 0; i < 20; ++i) {
    // The number at the end makes each value different; writing the same value again raises no
    // event, and then neither subscriber would be sent anything. Twenty values of 512 KiB come to
    // about 10 MiB for each stream.
    ASSERT_EQ(writer.Send("PUT", "/Big.json", "\"" + big + std::to_string(i) + "\"", {{"Authorization", token}}).status,
              200);
    ASSERT_TRUE(reader.Next(std::chrono::milliseconds(5000))) << i;  // the reading subscriber keeps up
  }
  EXPECT_EQ(writer.Send("GET", "/Games/count.json").status, 200);
  // The stalled one was dropped: what reached its socket ends in a closed connection.
  stalled.non_blocking(false);
  boost::system::error_code error;
  std::vector<char> sink(1 << 20);
  std::size_t received = 0;
  while (!error && received < 64u * 1024 * 1024) received += stalled.read_some(boost::asio::buffer(sink), error);
  // Either ending counts as dropped: a close may arrive as a plain end of stream or as a reset.
  // Receiving less than the twenty values together shows that the stream was cut short and not
  // delivered in full.
  EXPECT_TRUE(error == boost::asio::error::eof || error == boost::asio::error::connection_reset) << error.message();
  EXPECT_LT(received, 20u * big.size());
}

// A subscriber that sends its request and never reads again, with a small receive buffer.
boost::asio::ip::tcp::socket StalledSubscriber(boost::asio::io_context& io, const TreedbServerProcess& server,
                                               const std::string& path) {
  boost::asio::ip::tcp::socket stalled(io);
  stalled.open(boost::asio::ip::tcp::v4());
  // Set before connecting so that it applies from the handshake on. The socket is moved out to the
  // caller, and `io` must outlive it.
  stalled.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\nAuthorization: Bearer " +
                              server.OperatorToken() + "\r\n\r\n";
  boost::asio::write(stalled, boost::asio::buffer(request));
  return stalled;
}

// True when the server closed `socket` after sending at most `limit` bytes.
bool ClosedWithin(boost::asio::ip::tcp::socket& socket, std::size_t limit) {
  boost::system::error_code error;
  std::vector<char> sink(1 << 20);
  // Reads until the server closes or the limit is passed, so a server that keeps sending cannot
  // hold the loop for ever. One read takes at most 1 MiB, so the count overshoots by no more than
  // that, and the final test still rejects it.
  std::size_t received = 0;
  while (!error && received <= limit) received += socket.read_some(boost::asio::buffer(sink), error);
  return (error == boost::asio::error::eof || error == boost::asio::error::connection_reset) && received <= limit;
}

TEST(ServerStreams, StreamsThatTogetherHoldTooMuchAreDroppedWhileAReaderGoesOn) {
  // Each stall alone is within its own backlog; together they pass the total.
  TreedbServerProcess server({.extraArguments = {"--stream-backlog", "1073741824", "--stream-memory", "2097152"}});
  HttpTestClient writer(server.Port());
  const std::string token = "Bearer " + server.OperatorToken();
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::socket> stalled;
  for (int i = 0; i < 3; ++i) stalled.push_back(StalledSubscriber(io, server, "/Big/" + std::to_string(i) + ".json"));
  EventReader reader(server.Port(), "/Big.json", server.OperatorToken());
  // Takes the opening event, so that each Next() in the loop belongs to the write just before it.
  // The reader sits on /Big and therefore sees the writes to all three children.
  ASSERT_TRUE(reader.Next(std::chrono::milliseconds(5000)));
  const std::string big(512 * 1024, 'x');
  for (int i = 0; i < 30; ++i) {
    const std::string path = "/Big/" + std::to_string(i % 3) + ".json";
    ASSERT_EQ(writer.Send("PUT", path, "\"" + big + std::to_string(i) + "\"", {{"Authorization", token}}).status, 200);
    ASSERT_TRUE(reader.Next(std::chrono::milliseconds(5000))) << i;
  }
  // Each stream was due ten values, every one a little over 512 KiB with its number and framing.
  // Closing within ten times 512 KiB means that it never got them all.
  for (auto& socket : stalled) EXPECT_TRUE(ClosedWithin(socket, 10u * big.size()));
}

TEST(ServerProcess, StopsCleanlyOnSigtermAndKeepsEveryAnsweredWriteAfterKill9) {
  TreedbServerProcess server;
  const std::map<std::string, std::string> token = {{"Authorization", "Bearer " + server.OperatorToken()}};
  {
    HttpTestClient client(server.Port(), token);
    ASSERT_EQ(client.Send("PUT", "/Games/count.json", "\"5\"").status, 200);
  }
  EXPECT_EQ(server.Stop(), 0);
  server.Restart();
  // Many concurrent writers; each remembers what the server acknowledged.
  constexpr int kWriters = 8, kWrites = 60;
  // Sized before the threads start and never resized, and each thread appends only to its own
  // inner list, so no lock is needed. The lists are read after the joins.
  std::vector<std::vector<int>> acknowledged(kWriters);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      HttpTestClient client(server.Port(), kDevice);
      for (int i = 1; i <= kWrites; ++i) {
        // Keys are w * 1000 + i, so writer 0 uses 1 to 60 and writer 7 uses 7001 to 7060. They
        // stay distinct as long as kWrites is below 1000.
        const std::string key = std::to_string(w * 1000 + i);
        const auto answer = client.Send("PUT", "/Games/" + key + ".json", MatchRecord());
        if (answer.status == 200) acknowledged[w].push_back(w * 1000 + i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Killed right after the last answer, with no chance to flush anything. A write that was
  // acknowledged but not yet durable would be missing below.
  server.Kill();
  server.Restart();
  HttpTestClient client(server.Port(), token);
  const Json games = client.Send("GET", "/Games.json").Json();
  EXPECT_EQ(games["count"], "5");
  // Starts at 1 for the "count" member that sits beside the matches. The size check rules out
  // records nobody was told about, and 1 + 8 * 60 = 481 confirms that no write was turned down.
  std::size_t expected = 1;
  for (const auto& keys : acknowledged) {
    expected += keys.size();
    for (int key : keys) EXPECT_EQ(games[std::to_string(key)]["state"], "waiting") << key;
  }
  EXPECT_EQ(games.size(), expected);
  EXPECT_EQ(expected, 1u + kWriters * kWrites);
  // The index is rebuilt from storage: the newest waiting match is the highest key.
  const auto newest = client.Send("GET", "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1").Json();
  EXPECT_EQ(newest.begin().key(), std::to_string((kWriters - 1) * 1000 + kWrites));
}

TEST(ServerProcess, ReadsTheSeedOnlyIntoAnEmptyDatabase) {
  const auto seed = std::filesystem::temp_directory_path() / ("treedb-seed-" + std::to_string(getpid()) + ".json");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the server starts and reads it.
  std::ofstream(seed) << R"({"Games":{"count":"7"}})";
  TreedbServerProcess server({.rules = {}, .seed = seed, .useDefaults = false});
  const std::map<std::string, std::string> token = {{"Authorization", "Bearer " + server.OperatorToken()}};
  // Replaces the seed's "7", so that the "8" read after the restart can only come from the
  // database.
  EXPECT_EQ(HttpTestClient(server.Port(), token).Send("PUT", "/Games/count.json", "\"8\"").status, 200);
  server.Stop();
  // A seed that no longer parses is not read again: the database has its data.
  std::ofstream(seed) << "{not json";
  server.Restart();
  EXPECT_EQ(HttpTestClient(server.Port(), token).Send("GET", "/Games/count.json").Json(), "8");
  // An empty database reads it, and refuses to start on it.
  try {
    TreedbServerProcess fresh({.rules = {}, .seed = seed, .useDefaults = false});
    // Records the failure without returning, so the seed file is still removed at the end.
    ADD_FAILURE() << "started on a seed that does not parse";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("seed file"), std::string::npos) << e.what();
  }
  std::filesystem::remove(seed);
}

TEST(ServerProcess, RefusesABadRulesFileWithItsPlace) {
  const auto rules =
      std::filesystem::temp_directory_path() / ("treedb-bad-rules-" + std::to_string(getpid()) + ".json");
  {
    // The inner block closes the file before the server opens it. "everyone" is not an accepted
    // value for "read", and the error must name the member by its path, paths.Games.read.
    std::ofstream out(rules);
    out << R"({"paths": {"Games": {"read": "everyone"}}})";
  }
  try {
    TreedbServerProcess server({.rules = rules, .useDefaults = false});
    FAIL() << "started with a bad rules file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("paths.Games.read"), std::string::npos) << e.what();
  }
  std::filesystem::remove(rules);
}

// Two servers on one data folder would each answer writes the other never sees.
TEST(ServerProcess, RefusesADataFolderAnotherServerServes) {
  const char* store = std::getenv("TREEDB_TEST_STORE");
  // The null check has to come first, because building a std::string from a null pointer is
  // undefined.
  if (store != nullptr && std::string(store) == "etcd") GTEST_SKIP() << "a data folder is the SQLite store's";
  TreedbServerProcess first;
  try {
    // Points the second server at the first one's database folder while the first is still
    // running. The extra arguments follow the helper's own, so this --data is the one that counts.
    TreedbServerProcess second({.extraArguments = {"--data", (first.DataDir() / "db").string()}});
    FAIL() << "a second server started on the folder";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is in use by another treedb-server"), std::string::npos) << e.what();
  }
  first.Restart();  // the folder is free again once its server has gone
  EXPECT_EQ(HttpTestClient(first.Port()).Send("GET", "/Games/count.json").status, 200);
}

}  // namespace
}  // namespace tests
