// The operator tool, run as a process against a real server.

#include "tests/support/shell.h"
#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tests {
namespace {

using Json = nlohmann::ordered_json;

// Runs the operator tool as a child process and judges it by its exit status and its joined stdout
// and stderr. The Tool fixture starts a server and writes its token to a file; Run sends the
// server's address, that file and the arguments through the shell. Commands within a test act on
// one server, so a put is there for the get that follows. State is read back with the tool or with
// a plain HTTP GET.
struct ToolResult {
  int exitStatus = -1;
  std::string output;  // stdout and stderr
};

std::string Quote(const std::string& text) { return testing_support::ShellQuote(text); }

// The token variable is removed and the data folder points nowhere, so neither setting reaches the
// tool from the environment of whoever runs the tests.
ToolResult RunTool(const std::string& url, const std::string& tokenFile, const std::vector<std::string>& arguments) {
  std::string command = "env -u TREEDB_OPERATOR_TOKEN XDG_DATA_HOME=/nonexistent " + Quote(TREEDB_TOOL_BINARY) +
                        " --url " + Quote(url) + " --token-file " + Quote(tokenFile);
  // Quoted one by one, so that an empty text, a newline or orderBy="$key" arrives as a single
  // argument; unquoted, the shell would expand $key.
  for (const auto& argument : arguments) command += " " + Quote(argument);
  const auto [status, output] = testing_support::RunShell(command);
  return {status, output};
}

class Tool : public ::testing::Test {
 protected:
  void SetUp() override {
    tokenFile = server.DataDir() / "token-for-tool";
    // The unnamed stream closes at the end of the statement, so the token is on disk before the
    // first Run. The server is a member and so already constructed when its folder and token are
    // asked for.
    std::ofstream(tokenFile) << server.OperatorToken() << "\n";
  }
  ToolResult Run(const std::vector<std::string>& arguments) {
    return RunTool(server.Url(), tokenFile.string(), arguments);
  }
  Json Get(const std::string& target) { return HttpTestClient(server.Port()).Send("GET", target).Json(); }

  TreedbServerProcess server{{.rules = {}, .seed = {}, .extraArguments = {}, .useDefaults = false}};
  std::filesystem::path tokenFile;
};

TEST_F(Tool, SeedWritesOnlyWhatIsMissing) {
  // The argument is JSON, so the inner quotes make the value a text. Seeding must leave it alone:
  // it is the one value kept, and Notifications/count is the one written.
  ASSERT_EQ(Run({"put", "Games/count", "\"4\""}).exitStatus, 0);
  const auto seeded = Run({"seed", std::string(TINTARO_CONTENT_DIR) + "/db/seed.json"});
  EXPECT_EQ(seeded.exitStatus, 0) << seeded.output;
  EXPECT_NE(seeded.output.find("seeded 1 values, kept 1"), std::string::npos) << seeded.output;
  const auto again = Run({"get", "/"});
  EXPECT_EQ(Json::parse(again.output), Json::parse(R"({"Games":{"count":"4"},"Notifications":{"count":0}})"));
}

TEST_F(Tool, NotifyAddsTextsInKeyOrderAndRaisesTheCount) {
  ASSERT_EQ(Run({"put", "Notifications/count", "0"}).exitStatus, 0);
  for (const char* text : {"first", "second", "third"}) {
    const auto published = Run({"notify", text});
    ASSERT_EQ(published.exitStatus, 0) << published.output;
  }
  // What a phone that has seen one notification asks for: the last 2 + 1 children.
  const Json latest = Json::parse(Run({"get", "Notifications", "orderBy=\"$key\"", "limitToLast=3"}).output);
  // The children are 1, 2, 3 and count; count sorts after the numbers and takes one of the three
  // places, so 1 falls out. Json compares members in order, so the order is checked too.
  EXPECT_EQ(latest, Json::parse(R"({"2":"second","3":"third","count":3})"));
  // A count kept as text stays text.
  Run({"put", "Notifications/count", "\"3\""});
  Run({"notify", "fourth"});
  EXPECT_EQ(Json::parse(Run({"get", "Notifications/count"}).output), "4");
  EXPECT_EQ(Json::parse(Run({"get", "Notifications/4"}).output), "fourth");
}

TEST_F(Tool, PromoteSetsTheNewGameNode) {
  ASSERT_EQ(Run({"promote", "Tile Rush", "market://details?id=example.tilerush"}).exitStatus, 0);
  EXPECT_EQ(Json::parse(Run({"get", "NewGame"}).output),
            Json::parse(R"({"GameLink":"market://details?id=example.tilerush","GameName":"Tile Rush"})"));
}

TEST_F(Tool, FailuresAreReportedWithAStatus) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"put", "Games/count", "{bad"}, "invalid JSON"},
      {{"get", "a.b"}, "bad path"},
      {{"get", "Games", "limitToLast=1"}, "orderBy"},
      {{"frobnicate"}, "unknown command"},
      {{"put", "x"}, "takes 2 arguments"},
      {{"seed", "/nonexistent/seed.json"}, "cannot read"},
      {{"notify", ""}, "needs some text"},
      {{"notify", " \n "}, "needs some text"},
      {{"notify", std::string(10000, 'x')}, "at most 500 characters"},
      {{"promote", "", "https://example.com"}, "needs a name"},
      {{"promote", "Tile Rush", "javascript:alert(1)"}, "http://, https:// or market://"},
      {{"promote", "Tile Rush", "https://"}, "http://, https:// or market://"},
      {{"promote", "Tile Rush", "https://example.com/a b"}, "without spaces"},
      {{"import", "/nonexistent/tree.json"}, "cannot read"},
      {{"restore", "/nonexistent/backup.sqlite", "/tmp/x"}, "not a treedb backup"},
  };
  // Gives the notify cases a list and a count they could spoil. The snapshot comes over HTTP and
  // so does not depend on the tool's own get.
  ASSERT_EQ(Run({"put", "Notifications", R"({"1":"first","count":1})"}).exitStatus, 0);
  const Json before = Get("/.json");
  for (const auto& c : cases) {
    const auto result = Run(c.arguments);
    EXPECT_EQ(result.exitStatus, 1) << c.arguments[0];
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  EXPECT_EQ(Get("/.json"), before) << "a refused command changes nothing";
  // Replaced only now, so that the cases above ran with the valid token. Killing the server comes
  // last because the 401 needs one that answers.
  std::ofstream(tokenFile) << "wrong\n";
  const auto refused = Run({"get", "/"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.output.find("401"), std::string::npos) << refused.output;
  server.Kill();
  const auto down = Run({"get", "/"});
  EXPECT_EQ(down.exitStatus, 1);
  EXPECT_NE(down.output.find("cannot reach the database"), std::string::npos) << down.output;
}

// A backup cut short keeps a sound header: restore finds it by the header's page count, before
// anything is put in place, and a whole one restores.
TEST_F(Tool, RestoreRefusesABackupCutShort) {
  ASSERT_EQ(Run({"put", "Archive", "\"" + std::string(3000, 'x') + "\""}).exitStatus, 0);
  const auto backup = server.DataDir() / "copy.sqlite";
  const auto taken = Run({"backup", backup.string()});
  ASSERT_EQ(taken.exitStatus, 0) << taken.output;
  const auto size = std::filesystem::file_size(backup);
  // Guards the subtraction below: sizes are unsigned, so a file under 4096 bytes would give a huge
  // length instead of a negative one.
  ASSERT_GT(size, 4096u);
  const auto cut = server.DataDir() / "cut.sqlite";
  std::filesystem::copy_file(backup, cut);
  for (const auto length : {size - 4096, size - 1, std::uintmax_t{100}}) {
    std::filesystem::resize_file(cut, length);
    // A folder for each length, so that nothing left by one round can affect the next round's
    // check for treedb.sqlite.
    const auto folder = server.DataDir() / ("restored-" + std::to_string(length));
    const auto refused = Run({"restore", cut.string(), folder.string()});
    EXPECT_EQ(refused.exitStatus, 1) << length;
    EXPECT_NE(refused.output.find("is incomplete"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(folder / "treedb.sqlite")) << length;
  }
  const auto restored = Run({"restore", backup.string(), (server.DataDir() / "restored").string()});
  EXPECT_EQ(restored.exitStatus, 0) << restored.output;
}

}  // namespace
}  // namespace tests
