// A server killed while writes pour in: every write it answered is there after the restart, in
// either durability mode, and the server starts again on what the crash left; an import is
// there whole once answered, and otherwise whole or not at all.

#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using tests::HttpTestClient;
using tests::TreedbServerProcess;

TEST(ServerCrash, EveryWriteAnsweredBeforeAKill9IsThereAfterTheRestart) {
  for (const char* sync : {"normal", "full"}) {
    SCOPED_TRACE(sync);
    TreedbServerProcess server({.rules = {}, .seed = {}, .extraArguments = {"--sync", sync}, .useDefaults = false});
    if (server.Store() != "sqlite" && std::string(sync) == "full") continue;  // etcd keeps its own durability
    const std::map<std::string, std::string> token = {{"Authorization", "Bearer " + server.OperatorToken()}};
    constexpr int kWriters = 8;
    std::array<std::atomic<int>, kWriters> answered{};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        try {
          HttpTestClient client(server.Port(), token);
          for (int n = 1;; ++n) {
            // Each write both adds a key and overwrites one, so that a lost record shows either way.
            const std::string body = R"({"last":)" + std::to_string(n) + R"(,"n/)" + std::to_string(n) + R"(":1})";
            if (client.Send("PATCH", "/crash/w" + std::to_string(w) + ".json", body).status != 200) return;
            answered[w] = n;
          }
        } catch (const std::exception&) {
          // The connection ended with the server.
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered[kWriters - 1] < 200 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    server.Kill();
    for (auto& writer : writers) writer.join();
    ASSERT_GE(answered[kWriters - 1], 200) << "the writers were not answered";
    server.Restart();
    HttpTestClient reader(server.Port(), token);
    const auto stored = reader.Send("GET", "/crash.json").Json();
    for (int w = 0; w < kWriters; ++w) {
      const auto& written = stored["w" + std::to_string(w)];
      EXPECT_GE(written.value("last", 0), answered[w].load()) << "writer " << w;
      for (int n = 1; n <= answered[w]; ++n) ASSERT_TRUE(written["n"].contains(std::to_string(n))) << w << " " << n;
    }
  }
}

TEST(ServerCrash, AnImportKilledBeforeOrAfterItsAnswerIsThereWholeOrNotAtAll) {
  TreedbServerProcess server({.rules = {}, .seed = {}, .useDefaults = false});
  if (server.Store() != "sqlite") GTEST_SKIP() << "etcd refuses a request this large";
  const std::map<std::string, std::string> token = {{"Authorization", "Bearer " + server.OperatorToken()}};
  // Large enough that its rows go to SQLite from a file of their own, a moment after the answer.
  constexpr int kKeys = 4000;
  std::string body = "{";
  for (int key = 0; key < kKeys; ++key)
    body += (key ? ",\"" : "\"") + std::to_string(key) + "\":\"" + std::string(2000, 'i') + "\"";
  body += "}";
  for (const int killAfterMs : {-1, 20, 60, 150}) {  // -1: at once after the answer
    SCOPED_TRACE(killAfterMs);
    std::atomic<bool> answered = false;
    std::thread importer([&] {
      try {
        HttpTestClient client(server.Port(), token);
        answered = client.Send("PUT", "/import.json?print=silent", body).status == 204;
      } catch (const std::exception&) {
        // Killed before the answer.
      }
    });
    if (killAfterMs >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    if (killAfterMs < 0) importer.join();
    server.Kill();
    if (importer.joinable()) importer.join();
    server.Restart();
    HttpTestClient reader(server.Port(), token);
    const auto stored = reader.Send("GET", "/import.json").Json();
    if (answered) {
      EXPECT_EQ(stored.size(), std::size_t{kKeys});
    }
    EXPECT_TRUE(stored.is_null() || stored.size() == std::size_t{kKeys}) << stored.size() << " of " << kKeys;
    ASSERT_EQ(reader.Send("DELETE", "/import.json").status, 200);
  }
}

}  // namespace
