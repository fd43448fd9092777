// What an operator runs a live server with: /healthz, /metrics (read back with the Prometheus
// client library's own parser), the metrics listener, the log, and the backup and restore drill.

#include "tests/support/port_reservation.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace tests {
namespace {

using Json = nlohmann::ordered_json;

using testing_support::RunShell;

std::string Quote(const std::string& text) { return testing_support::ShellQuote(text); }

// Binary mode keeps the bytes as they are on disk.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The samples of a metrics text as the Prometheus parser reads them: "name{label=value}" to value.
Json ParseMetrics(const std::string& text) {
  // The folder must outlive the shell command, which reads the text from it. The unnamed stream on
  // the next line is closed at the end of its statement, so the text is fully written before the
  // parser starts.
  testing_support::TempDir dir;
  std::ofstream(dir.path() / "metrics") << text;
  const auto [status, output] =
      RunShell("/usr/bin/python3 " + Quote(TINTARO_SOURCE_DIR "/tests/treedb/parse_metrics.py") + " < " +
               Quote((dir.path() / "metrics").string()));
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return a Json. A failed parse yields an empty object.
  EXPECT_EQ(status, 0) << output << "\n" << text;
  return status == 0 ? Json::parse(output) : Json::object();
}

// Each test gets its own server process, so counters, records and files left by one test do not
// reach another.
class Operations : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Operator() const {
    return {{"Authorization", "Bearer " + server.OperatorToken()}};
  }
  // The operator tool against `server`: its exit status and output.
  std::pair<int, std::string> RunTool(const std::vector<std::string>& arguments) {
    // The tool takes its token from a file, which is written anew on each call and closed before
    // the command runs.
    std::ofstream(server.DataDir() / "tool-token") << server.OperatorToken();
    std::string command = Quote(TREEDB_TOOL_BINARY) + " --url " + server.Url() + " --token-file " +
                          Quote((server.DataDir() / "tool-token").string());
    // Each argument is quoted on its own, so a path with spaces stays one argument.
    for (const auto& argument : arguments) command += " " + Quote(argument);
    return RunShell(command);
  }
  // For commands that must succeed. Tests that expect a refusal call RunTool and look at the
  // status themselves.
  std::string Tool(const std::vector<std::string>& arguments) {
    const auto [status, output] = RunTool(arguments);
    EXPECT_EQ(status, 0) << output;
    return output;
  }

  // Must stay declared before client, whose initializer asks it for the port.
  TreedbServerProcess server;
  HttpTestClient client{server.Port(), {{"X-Device-Secret", std::string(64, 'd')}}};
};

// The client sends a device secret but no Authorization header. Comparing the whole body makes any
// added field fail the test.
TEST_F(Operations, HealthNeedsNoTokenAndTellsNothing) {
  const auto health = client.Send("GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.Json(), Json::parse(R"({"status":"ok"})"));
}

// The expected samples are tallies of the requests made here, so adding or removing a request
// means adjusting the numbers further down.
TEST_F(Operations, MetricsNeedTheOperatorAndParseAsPrometheusText) {
  EXPECT_EQ(client.Send("GET", "/metrics").status, 401);
  EXPECT_EQ(client.Send("GET", "/metrics", "", {{"Authorization", "Bearer wrong"}}).status, 401);

  const std::string match =
      R"({"Datetime":"x","gameColors":"blue,green,orange,pink,purple,red,turquoise,yellow,blue,green,orange,pink,purple,red,turquoise,yellow,blue,green,orange,pink,purple,red,turquoise,yellow,gray","targetColors":"blue,green,orange,pink,purple,red,turquoise,yellow,blue","state":"STATE","userOpenStar":"3","userOtherStar":""})";
  // Fills the STATE placeholder, so the matches differ in their state alone.
  const auto with = [&](const std::string& state) { return std::regex_replace(match, std::regex("STATE"), state); };
  ASSERT_EQ(client.Send("PUT", "/Games/1.json", with("waiting")).status, 200);
  ASSERT_EQ(client.Send("PUT", "/Games/2.json", with("playing")).status, 200);
  ASSERT_EQ(client.Send("PUT", "/Games/3.json", with("playing")).status, 200);
  ASSERT_EQ(client.Send("PUT", "/Games/4.json", with("finish-True")).status, 200);
  ASSERT_EQ(client.Send("PUT", "/players/0123abcd-0123-4567-89ab-0123456789ab.json", R"({"game":0,"win":0,"level":0})")
                .status,
            200);
  // The one refused write. It counts under code 403 and reason forbidden, but not in the write
  // durations, which stay at the five accepted writes.
  EXPECT_EQ(client.Send("PUT", "/NewGame.json", "{}").status, 403);
  // Has to stay in scope until the metrics are read, since it is the one open stream they must
  // report.
  EventReader stream(server.Port(), "/Games/1/state.json");

  // Sent by hand so that the Content-Type header can be checked as it goes over the wire.
  // Connection: close asks the server to end the connection after its answer.
  const std::string raw = SendRaw(server.Port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                                     server.OperatorToken() + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(raw.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << raw.substr(0, 300);
  const auto answer = client.Send("GET", "/metrics", "", Operator());
  ASSERT_EQ(answer.status, 200);
  const Json samples = ParseMetrics(answer.body);

  // Match 1 is waiting, matches 2 and 3 are playing. Match 4 is finished and adds to neither.
  EXPECT_EQ(samples["treedb_matches{state=waiting}"], 1);
  EXPECT_EQ(samples["treedb_matches{state=playing}"], 2);
  EXPECT_EQ(samples["treedb_players{}"], 1);
  EXPECT_EQ(samples["treedb_open_streams{}"], 1);
  // A lower bound: the stream and the connection carrying this request are open, and others may be
  // too.
  EXPECT_GE(samples["treedb_open_connections{}"], 2);
  EXPECT_GE(samples["treedb_http_requests_total{code=200,method=PUT}"], 5);
  EXPECT_EQ(samples["treedb_http_requests_total{code=403,method=PUT}"], 1);
  EXPECT_EQ(samples["treedb_refused_requests_total{reason=forbidden}"], 1);
  // At least the two tokenless or wrongly signed requests at the start of the test.
  EXPECT_GE(samples["treedb_refused_requests_total{reason=unauthorized}"], 2);
  EXPECT_EQ(samples["treedb_write_duration_seconds_count{}"], 5);
  // The +Inf bucket takes in every observation, so it must equal the histogram's count.
  EXPECT_EQ(samples["treedb_write_duration_seconds_bucket{le=+Inf}"], 5);
  EXPECT_GT(samples["treedb_write_duration_seconds_sum{}"], 0);
  EXPECT_GT(samples["treedb_store_size_bytes{}"], 0);
  // The journal sample is expected only when the server runs on the sqlite store.
  if (server.Store() == "sqlite") {
    EXPECT_EQ(samples["treedb_journal_apply_failing{}"], 0);
  }
  EXPECT_EQ(samples["treedb_streams_dropped_total{}"], 0);
  EXPECT_TRUE(samples.contains("treedb_stream_queued_bytes{}"));
  EXPECT_TRUE(samples.contains("treedb_rate_limited_requests_total{}"));
  EXPECT_EQ(samples["#types"]["treedb_write_duration_seconds"], "histogram");
  // The parser gives a counter's type under its family name, without the _total its samples carry.
  EXPECT_EQ(samples["#types"]["treedb_http_requests"], "counter");
}

TEST(OperationsListener, TheMetricsAddressServesMetricsAndHealthOnly) {
  // The number is needed before the server starts, because it goes on the command line.
  testing_support::PortReservation port;
  TreedbServerProcess server(
      {.extraArguments = {"--metrics-bind", "127.0.0.1:" + std::to_string(port.number()), "--log-format", "json"}});
  HttpTestClient metrics(port.number());
  // Sent without a token: this listener answers metrics to anyone who can reach it, while the main
  // port answers 401.
  const auto answer = metrics.Send("GET", "/metrics");
  EXPECT_EQ(answer.status, 200);
  EXPECT_FALSE(ParseMetrics(answer.body).empty());
  EXPECT_EQ(metrics.Send("GET", "/healthz").status, 200);
  // The operator's token is sent along, so a 404 shows that the path is not served here, not that
  // rights were lacking.
  for (const char* target : {"/.json", "/Games.json", "/backup", "/console/"}) {
    EXPECT_EQ(metrics.Send("GET", target, "", {{"Authorization", "Bearer " + server.OperatorToken()}}).status, 404)
        << target;
  }
  // The log is JSON lines, none of them holding the token.
  HttpTestClient(server.Port()).Send("GET", "/metrics", "", {{"Authorization", "Bearer " + server.OperatorToken()}});
  // The wrong token contains the real one, so a log line quoting the refused header would be
  // caught by the search below. This request also gives the log its refused event.
  HttpTestClient(server.Port())
      .Send("GET", "/.json", "", {{"Authorization", "Bearer nearly-" + server.OperatorToken()}});
  // Stopping first puts the stopping and stop events into the log before it is read.
  ASSERT_EQ(server.Stop(), 0);
  std::istringstream log(ReadAll(server.DataDir() / "server.log"));
  std::vector<std::string> events;
  for (std::string line; std::getline(log, line);) {
    EXPECT_EQ(line.find(server.OperatorToken()), std::string::npos) << line;
    // A line that is not JSON makes parse throw, which fails the test.
    const Json entry = Json::parse(line);
    events.push_back(entry["event"]);
  }
  for (const char* event : {"start", "metrics_listening", "refused", "stopping", "stop"}) {
    EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
  }
}

// Writers keep writing while a backup is taken; the copy, restored into a new data folder,
// holds every write that was answered before the backup began.
TEST_F(Operations, RestoreDrill) {
  constexpr int kWriters = 4;
  // One slot per writer: its thread stores, the test's thread reads.
  std::array<std::atomic<int>, kWriters> answered{};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it. The rest is captured by reference, so
    // the threads must be joined before this function returns.
    writers.emplace_back([&, w] {
      HttpTestClient writer(server.Port());
      for (int n = 1; !stop; ++n) {
        const auto reply = writer.Send("PUT", "/drill/w" + std::to_string(w) + "/" + std::to_string(n) + ".json",
                                       std::to_string(n), Operator());
        if (reply.status != 200) return;
        // Stored only after the 200, so a value of n means that writes 1 to n were all answered,
        // without a gap.
        answered[w] = n;
      }
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Only the last writer is waited for; the others may have fewer than 50 answers by then.
  while (answered[kWriters - 1] < 50 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (answered[kWriters - 1] < 50) {
    stop = true;
    // FAIL returns from the test, and destroying a thread that was not joined would end the whole
    // process.
    for (auto& writer : writers) writer.join();
    FAIL() << "the writers were not answered";
  }
  std::array<int, kWriters> beforeBackup{};
  // Taken before the backup starts. Writes answered later may or may not be in the copy, so
  // nothing is claimed about them.
  for (int w = 0; w < kWriters; ++w) beforeBackup[w] = answered[w];
  const auto backup = server.DataDir() / "drill-backup.sqlite";
  const std::string said = Tool({"backup", backup.string()});
  EXPECT_NE(said.find("backed up"), std::string::npos) << said;
  // The writers went on during the backup.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop = true;
  for (auto& writer : writers) writer.join();
  // Strictly more than before: every writer got at least one further answer after its count was
  // noted.
  for (int w = 0; w < kWriters; ++w) EXPECT_GT(answered[w], beforeBackup[w]) << "writer " << w << " was held up";

  // A second backup under the same name would overwrite the first: refused.
  const auto twice = RunTool({"backup", backup.string()});
  EXPECT_EQ(twice.first, 1);
  EXPECT_NE(twice.second.find("exists"), std::string::npos) << twice.second;

  TreedbServerProcess restored({.rules = {}, .seed = {}, .useDefaults = false});
  // The server is stopped so that it is not running on the folder while that is removed and
  // restored.
  ASSERT_EQ(restored.Stop(), 0);
  // The server keeps its database in DataDir()/db; the drill restores into a fresh one there.
  const auto folder = restored.DataDir() / "db";
  std::filesystem::remove_all(folder);
  const std::string restoredSaid = Tool({"restore", backup.string(), folder.string()});
  EXPECT_NE(restoredSaid.find("restored"), std::string::npos) << restoredSaid;
  // Starts again on the same data folder, now holding the restored database.
  restored.Restart();
  HttpTestClient reader(restored.Port());
  const Json drill =
      reader.Send("GET", "/drill.json", "", {{"Authorization", "Bearer " + restored.OperatorToken()}}).Json();
  for (int w = 0; w < kWriters; ++w) {
    const Json& written = drill["w" + std::to_string(w)];
    // With beforeBackup[2] at 60, keys 1 to 60 of w2 must be there.
    for (int n = 1; n <= beforeBackup[w]; ++n) {
      // Writers start at 1, so the default of -1 makes a missing key fail like a wrong value.
      ASSERT_EQ(written.value(std::to_string(n), -1), n)
          << "writer " << w << " write " << n << " answered before the backup";
    }
  }
}

TEST_F(Operations, ExportThenImportGivesTheSameTree) {
  ASSERT_EQ(client.Send("PUT", "/Notifications.json", R"({"1":"Hello","count":1})", Operator()).status, 200);
  const auto exported = server.DataDir() / "export.json";
  std::ofstream(exported) << Tool({"export"});
  // No write comes between the export and this read, so both show the same tree.
  const Json before = client.Send("GET", "/.json", "", Operator()).Json();

  TreedbServerProcess empty({.rules = {}, .seed = {}, .useDefaults = false});
  // RunTool is tied to the fixture's server, so the second server needs its own token file and
  // command.
  std::ofstream(empty.DataDir() / "tool-token") << empty.OperatorToken();
  const std::string tool = Quote(TREEDB_TOOL_BINARY) + " --url " + empty.Url() + " --token-file " +
                           Quote((empty.DataDir() / "tool-token").string());
  EXPECT_EQ(RunShell(tool + " import " + Quote(exported.string())).first, 0);
  HttpTestClient other(empty.Port());
  // Json keeps insertion order, so this comparison covers the order of the keys as well as the
  // values.
  EXPECT_EQ(other.Send("GET", "/.json", "", {{"Authorization", "Bearer " + empty.OperatorToken()}}).Json(), before);
  // Into a database that holds something, only with --replace.
  const auto again = RunShell(tool + " import " + Quote(exported.string()));
  // The first import filled the database, so the same command is now refused.
  EXPECT_EQ(again.first, 1);
  EXPECT_NE(again.second.find("not empty"), std::string::npos) << again.second;
  EXPECT_EQ(RunShell(tool + " import " + Quote(exported.string()) + " --replace").first, 0);
}

}  // namespace
}  // namespace tests
