/*
 * Runs the HTTP database client against a real server process and, for answers a real server would
 * not give, against canned bytes on loopback. The fixture starts one server on a reserved port and
 * gives its tests a client whose callbacks wait in a queue, so nothing is delivered until the test
 * pumps that queue on its own thread. A test issues an operation, pumps until the report has
 * arrived, then checks the value, the log or the number of reports. Where a later step needs a
 * write to be stored, a read on the writing client comes first. Tests outside the fixture build
 * their own queue, log and client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "fake_server.h"
#include "platform/database/http_database.h"
#include "pump.h"
#include "support/port_reservation.h"
#include "support/treedb_server_process.h"

namespace {

using namespace std::chrono_literals;
using platform::DatabaseJson;
using platform::DatabaseReference;
using platform::DatabaseResult;
using testing_support::PumpFor;
using testing_support::PumpUntil;

// Quick reconnections; the request timeouts stay as the game's, for a busy test machine.
platform::HttpTimings FastTimings() {
  platform::HttpTimings timings;
  // The restart test pumps 300 ms against a dead server and counts on several attempts falling
  // into that time, so these two limits must stay well below it.
  timings.reconnectMin = 20ms;
  timings.reconnectMax = 200ms;
  return timings;
}

// The order of the members is part of the setup: the port is reserved before the server is started
// on it, and the client is built last, from the server's address, the queue and the log. In
// reverse order the client goes first, while what it uses is still there.
class HttpDatabaseTest : public ::testing::Test {
 protected:
  HttpDatabaseTest()
      : server(tests::TreedbServerOptions{
            FIXTURE_DIR "/open_rules.json", "", {"--port", std::to_string(port.number())}, false}) {}

  // Each client is separate but shares the fixture's queue and log, so one pump serves them both,
  // and a log line may come from either.
  std::unique_ptr<platform::HttpDatabase> NewClient() {
    return std::make_unique<platform::HttpDatabase>(server.Url(), queue, log, FastTimings());
  }
  // Tests write below /t, which the fixture's rules leave open; /secret is the path they expect to
  // be refused.
  DatabaseReference T() { return client->Root().Child("t"); }

  // Issues a read and runs the queue until it completes.
  DatabaseResult ReadNow(const std::function<void(platform::ReadDone)>& read) {
    std::optional<DatabaseResult> result;
    int completions = 0;
    // The callback writes to locals of this function, so the function must not return before it
    // has run; the pump below holds it here.
    read([&](const DatabaseResult& r) {
      result = r;
      ++completions;
    });
    EXPECT_TRUE(PumpUntil(queue, [&] { return result.has_value(); }));
    // Goes on pumping after the first completion, so that a second one would be counted and fail
    // the check.
    PumpFor(queue, 20ms);
    EXPECT_EQ(completions, 1);
    // After a timeout there is no result to unwrap; the caller then gets a failure to compare and
    // the test goes on to its end.
    return result.value_or(DatabaseResult::Failure("no completion"));
  }
  DatabaseResult ReadNow(const DatabaseReference& ref) {
    return ReadNow([&](auto done) { ref.Read(done); });
  }

  // Held for the whole test, so that the restarted server gets the same port back.
  testing_support::PortReservation port;
  tests::TreedbServerProcess server;
  platform::MainThreadQueue queue;
  platform::Log log;
  std::unique_ptr<platform::HttpDatabase> client = NewClient();
};

TEST_F(HttpDatabaseTest, ReadsCompleteWithNothingATextANumberOrAMapInTheServersOrder) {
  // The keys are jumbled so that the order read back cannot be the order written. Whole-number
  // keys come first, by value (2, 3, 10), then the texts (b, count); a plain text sort would put
  // 10 before 2.
  T().Child("games").WriteRawJson(R"({"count":"6","10":{"state":"waiting"},"2":{"state":"playing"},
                                     "3":{"state":"waiting"},"b":1})");
  T().Child("number").WriteNumber(-12);

  EXPECT_TRUE(ReadNow(T().Child("absent")).IsNothing());
  DatabaseResult text = ReadNow(T().Child("games").Child("count"));
  ASSERT_TRUE(text.HasValue());
  EXPECT_TRUE(text.Snapshot().IsText());
  EXPECT_EQ(text.Snapshot().AsText(), "6");
  DatabaseResult number = ReadNow(T().Child("number"));
  ASSERT_TRUE(number.HasValue());
  EXPECT_EQ(number.Snapshot().AsInteger(), -12);

  DatabaseResult games = ReadNow(T().Child("games"));
  ASSERT_TRUE(games.HasValue());
  std::vector<std::string> keys;
  for (const auto& child : games.Snapshot().Children()) keys.push_back(child.Key());
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "3", "10", "b", "count"}));
  EXPECT_EQ(games.Snapshot().Child("3")->Child("state")->AsText(), "waiting");

  // The filter applies before the limit: 3 and 10 are waiting, and the last of the two in key
  // order is 10. The answer is still a map, with one entry.
  DatabaseResult newest = ReadNow(
      [&](auto done) { T().Child("games").OrderByChild("state").EqualTo("waiting").LimitToLast(1).Read(done); });
  ASSERT_TRUE(newest.HasValue());
  EXPECT_EQ(newest.Snapshot().Json(), DatabaseJson::parse(R"({"10":{"state":"waiting"}})"));
  // A query that matches no child ends as nothing, not as an empty map.
  EXPECT_TRUE(ReadNow([&](auto done) { T().Child("games").OrderByKey().EqualTo("7").Read(done); }).IsNothing());

  // Refused by the rules: a failure with the server's own reason.
  DatabaseResult refused = ReadNow(client->Root().Child("secret"));
  ASSERT_TRUE(refused.IsFailure());
  EXPECT_NE(refused.Error().find("403"), std::string::npos) << refused.Error();
  EXPECT_NE(refused.Error().find("not allowed"), std::string::npos) << refused.Error();

  // With no server left, a read must still complete, as a failure, and the log must name its path.
  server.Kill();
  DatabaseResult down = ReadNow(T().Child("number"));
  ASSERT_TRUE(down.IsFailure());
  EXPECT_TRUE(log.Contains("database read of /t/number failed"));
}

TEST_F(HttpDatabaseTest, WritesOfEveryKindReachAnotherClientInTheOrderIssued) {
  auto other = NewClient();
  DatabaseReference match = T().Child("7");
  // The writes overlap: the whole object, then two of its fields. Were the object to arrive last,
  // it would put state back to "waiting" and undo the 4.
  match.WriteRawJson(R"({"state":"waiting","userOpenStar":"3","userOtherStar":""})");
  match.Child("userOtherStar").WriteNumber(4);
  match.Child("state").WriteText("playing");
  // Writes are never awaited, yet a read issued after them on the same client sees all three;
  // by then they are stored, and another client sees them too.
  const DatabaseJson expected = DatabaseJson::parse(R"({"state":"playing","userOpenStar":"3","userOtherStar":4})");
  EXPECT_EQ(ReadNow(match).Snapshot().Json(), expected);
  DatabaseResult seen = ReadNow(other->Root().Child("t").Child("7"));
  ASSERT_TRUE(seen.HasValue());
  EXPECT_EQ(seen.Snapshot().Json(), expected);

  // A write the server refuses is dropped with a warning naming the path and the reason.
  client->Root().Child("secret").WriteText("x");
  // The write is issued without a callback, so the log line is what the test can wait for.
  ASSERT_TRUE(PumpUntil(queue, [&] { return log.Contains("database write to /secret dropped"); }));
  EXPECT_TRUE(log.Contains("403"));
}

TEST_F(HttpDatabaseTest, SubscriptionsReportOnTheMainThreadFirstTheValueThenOnlyRealChanges) {
  auto writer = NewClient();
  DatabaseReference state = writer->Root().Child("t").Child("5").Child("state");
  state.WriteText("waiting");
  // Makes sure the value is stored before the subscription opens; otherwise the first report could
  // be that there is nothing.
  ASSERT_TRUE(ReadNow(state).HasValue());

  const std::thread::id mainThread = std::this_thread::get_id();
  // Atomic because a report on another thread, the very case looked for, would otherwise race with
  // the check at the end.
  std::atomic<int> offMainThread = 0;
  std::vector<std::string> reports;
  T().Child("5").Child("state").Subscribe([&](const DatabaseResult& r) {
    if (std::this_thread::get_id() != mainThread) ++offMainThread;
    reports.push_back(r.HasValue() ? r.Snapshot().AsText() : r.IsFailure() ? "error" : "nothing");
  });
  // Delivered only when the main thread runs its queue.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(reports.empty());
  ASSERT_TRUE(PumpUntil(queue, [&] { return reports.size() == 1; }));
  EXPECT_EQ(reports[0], "waiting");

  // Four writes but two real changes: the second "playing" repeats the value, and userOtherStar
  // lies beside the watched path. The list therefore grows from one report to three.
  state.WriteText("playing");
  state.WriteText("playing");
  writer->Root().Child("t").Child("5").Child("userOtherStar").WriteNumber(2);
  state.WriteText("finish-True");
  ASSERT_TRUE(PumpUntil(queue, [&] { return reports.size() == 3; }));
  // Leaves time for a surplus report to turn up before the whole list is compared.
  PumpFor(queue, 100ms);
  EXPECT_EQ(reports, (std::vector<std::string>{"waiting", "playing", "finish-True"}));
  EXPECT_EQ(offMainThread, 0);
}

TEST_F(HttpDatabaseTest, SubscriptionsReconnectAfterTheServerRestartsAndResynchronise) {
  DatabaseReference watched = T().Child("9").Child("state");
  watched.WriteText("waiting");
  ASSERT_TRUE(ReadNow(watched).HasValue());
  std::vector<std::string> reports;
  watched.Subscribe([&](const DatabaseResult& r) {
    reports.push_back(r.HasValue() ? r.Snapshot().AsText() : r.IsFailure() ? "error" : "nothing");
  });
  ASSERT_TRUE(PumpUntil(queue, [&] { return reports.size() == 1; }));

  server.Kill();
  ASSERT_TRUE(PumpUntil(queue, [&] { return reports.size() == 2; }));
  EXPECT_EQ(reports[1], "error");
  PumpFor(queue, 300ms);  // several failed reconnections: still one error
  EXPECT_EQ(reports.size(), 2u);

  server.Restart();
  // The client keeps the address it was built with, so it can find the restarted server only on
  // the same port.
  ASSERT_EQ(server.Port(), port.number());
  // Back on the same value: the resynchronisation reports nothing; a later change does.
  PumpFor(queue, 500ms);
  // Still "waiting" and "error". This also relies on the killed server having kept the value,
  // since a lost one would be a change to report.
  EXPECT_EQ(reports.size(), 2u);
  auto writer = NewClient();
  writer->Root().Child("t").Child("9").Child("state").WriteText("playing");
  ASSERT_TRUE(PumpUntil(queue, [&] { return reports.size() == 3; }));
  EXPECT_EQ(reports[2], "playing");
  EXPECT_TRUE(log.Contains("database subscription to /t/9/state lost, reconnecting"));
}

TEST_F(HttpDatabaseTest, ConditionalWritesFromTwoClientsLoseNoRaise) {
  auto other = NewClient();
  T().Child("count").WriteText("0");
  ASSERT_TRUE(ReadNow(T().Child("count")).HasValue());
  // Gives the counter's text raised by one, "0" to "1", or gives up when there is no value. It
  // works only from the value passed in, so running it again on a newer value does no harm.
  auto raise = [](const DatabaseResult& current) -> std::optional<DatabaseJson> {
    if (!current.HasValue()) return std::nullopt;
    return std::to_string(std::stoi(current.Snapshot().AsText()) + 1);
  };
  int committed = 0, finished = 0;
  // A raise that gives up still counts as finished, so it ends the wait and then fails the check
  // on committed.
  auto done = [&](bool ok, const DatabaseResult&) {
    committed += ok;
    ++finished;
  };
  // Both clients issue ten raises without pumping in between, so they compete for the same value.
  // A raise computed from a stale value would leave the counter below 20 even with 20 commits,
  // which is why both numbers are checked.
  for (int i = 0; i < 10; ++i) {
    T().Child("count").Transact(raise, done);
    other->Root().Child("t").Child("count").Transact(raise, done);
  }
  ASSERT_TRUE(PumpUntil(
      queue, [&] { return finished == 20; }, 10s));
  EXPECT_EQ(committed, 20);
  EXPECT_EQ(ReadNow(T().Child("count")).Snapshot().AsText(), "20");
}

// Content-Length is taken from the body ("slow down" gives 9), so the client can tell where the
// answer ends although FakeServer leaves the connection open. "Connection: close" makes the next
// request open a new connection, whose number picks the next answer.
std::string Answer(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(HttpDatabaseBadServerTest, BrokenAnswersEndReadsWithAFailure) {
  const std::vector<std::pair<std::string, std::string>> answers = {
      {Answer("200 OK", "{\"count\":"), "broken JSON"},
      {Answer("500 Internal Server Error", R"({"error":"the commit failed"})"), "500: the commit failed"},
      {Answer("429 Too Many Requests", "slow down"), "429"},
      {"garbage that is not HTTP\r\n\r\n", ""},
  };
  // Connection n gets answer n, and further connections get the last one: number 5 would get index
  // 3. The table is captured by reference and so must be declared before the server.
  testing_support::FakeServer server([&](int connection) {
    return answers[std::min<std::size_t>(static_cast<std::size_t>(connection), answers.size() - 1)].first;
  });
  platform::MainThreadQueue queue;
  platform::Log log;
  platform::HttpDatabase client(server.Url(), queue, log, FastTimings());
  // Each read is finished before the next is issued, which keeps the connections in step with the
  // table.
  for (const auto& [answer, reason] : answers) {
    std::optional<DatabaseResult> result;
    client.Root().Child("Games").Child("count").Read([&](const DatabaseResult& r) { result = r; });
    ASSERT_TRUE(PumpUntil(queue, [&] { return result.has_value(); }));
    ASSERT_TRUE(result->IsFailure()) << answer;
    EXPECT_NE(result->Error().find(reason), std::string::npos) << result->Error();
  }
}

TEST(HttpDatabaseBadServerTest, AnEventStreamThatGoesSilentIsDroppedAndOpenedAgain) {
  // There is no Content-Length, so the body has no known end, and a connection left open looks
  // like a stream that is still running.
  auto stream = [](const std::string& value) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n") +
           "event: put\ndata: {\"path\":\"/\",\"data\":" + value + "}\n\n";
  };
  testing_support::FakeServer server(
      [&](int connection) { return stream(connection == 0 ? "\"waiting\"" : "\"playing\""); });
  platform::MainThreadQueue queue;
  platform::Log log;
  platform::HttpTimings timings = FastTimings();
  // FakeServer keeps the connection open while the test runs, so this timeout is what makes the
  // client give up the silent stream.
  timings.streamStallTimeout = 300ms;
  platform::HttpDatabase client(server.Url(), queue, log, timings);
  std::vector<std::string> reports;
  client.Root().Child("Games").Child("4").Child("state").Subscribe([&](const DatabaseResult& r) {
    reports.push_back(r.HasValue() ? r.Snapshot().AsText() : r.IsFailure() ? "error" : "nothing");
  });
  // Connection 0 brings "waiting", its silence brings "error", and connection 1 brings "playing".
  ASSERT_TRUE(PumpUntil(queue, [&] { return reports.size() == 3; }));
  EXPECT_EQ(reports, (std::vector<std::string>{"waiting", "error", "playing"}));
  EXPECT_TRUE(log.Contains("went silent"));
  // Checked straight after the third report, before the second stream has been silent for 300 ms
  // and calls for another connection.
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HttpDatabaseAddressTest, RefusesAddressesThatAreNotHttpAndBuildsEncodedUrls) {
  platform::MainThreadQueue queue;
  platform::Log log;
  for (const char* address : {"ftp://host", "127.0.0.1:8765", "file:///etc/passwd", "http://host/?a=1", ""})
    EXPECT_THROW(platform::HttpDatabase(address, queue, log), std::invalid_argument) << address;
  // Nothing has to answer at this address, as the test asks only for the texts Url builds. The
  // slash at its end must not be doubled in them.
  platform::HttpDatabase db("https://db.example/prefix/", queue, log);
  EXPECT_EQ(db.Url({}), "https://db.example/prefix/.json");
  // Encoding works on UTF-8 bytes: ä is two bytes and becomes %C3%A4, the space %20 and the
  // percent sign itself %25.
  EXPECT_EQ(db.Url({"players", "ä b%"}), "https://db.example/prefix/players/%C3%A4%20b%25.json");
  platform::DatabaseQueryShape query;
  query.order = platform::DatabaseQueryShape::Order::Child;
  query.child = "state";
  query.equalTo = "waiting";
  query.limitToLast = 1;
  // Texts go into the query as JSON, with their quotes encoded as %22, while the limit is a bare
  // number.
  EXPECT_EQ(db.Url({"Games"}, query),
            "https://db.example/prefix/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1");
}

}  // namespace
