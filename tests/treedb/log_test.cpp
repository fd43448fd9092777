// The server's log lines: one line per event whatever the fields hold, JSON that parses, the
// rate limit, and secrets that never reach the log.

#include "treedb/server/log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace treedb {
namespace {

// Collects the written lines in `lines`. The log's format, rate limit and secrets are set through
// free functions and outlast a test, so the log is reset around each one; otherwise JSON output or
// a used-up allowance would carry over into the next.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogForTesting();
    SetLogSinkForTesting([this](const std::string& line) { lines.push_back(line); });
  }
  // The sink captures this fixture, so it must not stay set after the test.
  void TearDown() override { ResetLogForTesting(); }

  // The line without its time= field.
  std::string WithoutTime(const std::string& line) { return line.substr(line.find(' ') + 1); }

  std::vector<std::string> lines;
};

TEST_F(LogTest, KeyValueLinesQuoteWhatWouldBreakTheLine) {
  struct Case {
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", "v=10.0.0.7"},
      {"", "v=\"\""},
      {"two words", "v=\"two words\""},
      {"a=b", "v=\"a=b\""},
      {"say \"hi\"\\", "v=\"say \\\"hi\\\"\\\\\""},
      {"/Games/1\nlevel=error event=forged", "v=\"/Games/1\\nlevel=error event=forged\""},
      {std::string("nul\0bell\a", 9), "v=\"nul\\x00bell\\x07\""},
  };
  for (const auto& c : cases) {
    lines.clear();
    Log(LogLevel::Warning, "refused", {{"v", c.value}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutTime(lines[0]), "level=warning event=refused " + c.written + "\n") << c.value;
    // The first newline is also the last character, so a newline inside a value, as in the forged
    // one, cannot begin a second log line.
    EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
  }
}

TEST_F(LogTest, JsonLinesParseAndKeepNumbersAsNumbers) {
  SetLogFormat(LogFormat::Json);
  Log(LogLevel::Error, "store_error", {{"writes_refused", 3}, {"message", "disk \"full\"\n"}, {"bad", "\xff\xfe"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find('\n'), lines[0].size() - 1);
  // `parse` throws on invalid UTF-8, so this also shows that the bytes in `bad` were not written
  // out raw.
  const auto line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["level"], "error");
  EXPECT_EQ(line["event"], "store_error");
  EXPECT_EQ(line["writes_refused"], 3);
  EXPECT_EQ(line["message"], "disk \"full\"\n");
  EXPECT_TRUE(line["time"].is_string());
}

TEST_F(LogTest, AFloodOfOneEventIsCutAndCountedWhileOthersStillLog) {
  for (int i = 0; i < 10000; ++i) Log(LogLevel::Warning, "refused", {{"kind", "rate"}});
  const std::size_t written = lines.size();
  // The range leaves room for lines that the limit lets through again while the loop runs.
  EXPECT_GE(written, 10u);
  EXPECT_LE(written, 30u);
  EXPECT_GE(SuppressedLogLines(), 10000u - written);

  Log(LogLevel::Error, "store_error");
  EXPECT_EQ(lines.size(), written + 1) << "another event is not silenced by the flood";
  LogAlways(LogLevel::Info, "stop");
  EXPECT_EQ(lines.size(), written + 2);
}

TEST_F(LogTest, ALineAfterHeldBackOnesSaysHowManyWereHeld) {
  for (int i = 0; i < 100; ++i) Log(LogLevel::Warning, "refused");
  const std::size_t written = lines.size();
  // Two lines a second come back; wait for one.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // 600 ms brings back one line, at 500 ms each, but not two. If 10 of the 100 were written, this
  // one must say suppressed=90.
  Log(LogLevel::Warning, "refused");
  ASSERT_EQ(lines.size(), written + 1);
  EXPECT_NE(lines.back().find("suppressed=" + std::to_string(100 - written)), std::string::npos) << lines.back();
}

TEST_F(LogTest, ASecretNeverReachesTheLog) {
  AddLogSecret("s3cret-token");
  // The path holds the secret twice with nothing between, so redaction has to work inside a longer
  // word and on each occurrence.
  Log(LogLevel::Warning, "refused", {{"authorization", "Bearer s3cret-token"}, {"path", "/s3cret-tokens3cret-token"}});
  SetLogFormat(LogFormat::Json);
  LogAlways(LogLevel::Info, "start", {{"note", "s3cret-token"}});
  ASSERT_EQ(lines.size(), 2u);
  // Searching for the shorter "s3cret" also catches a secret that was only partly removed.
  for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  EXPECT_NE(lines[0].find("\"Bearer [redacted]\""), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace treedb
