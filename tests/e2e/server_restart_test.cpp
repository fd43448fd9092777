// The server goes down and comes back in the middle of a race between two game processes: their
// subscriptions come back on their own within two seconds of the server's return, and the race
// ends with the right result on both.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "e2e/phone.h"
#include "support/race_solver.h"
#include "support/treedb_server_process.h"
#include "treedb/http_test_client.h"

namespace e2e {
namespace {

// The event streams the server holds open, from its metrics; -1 while it does not answer.
int OpenStreams(tests::TreedbServerProcess& server) {
  try {
    tests::HttpTestClient client(server.Port());
    auto answer = client.Send("GET", "/metrics", "", {{"Authorization", "Bearer " + server.OperatorToken()}});
    std::smatch found;
    static const std::regex gauge("\ntreedb_open_streams (\\d+)");
    if (answer.status != 200 || !std::regex_search(answer.body, found, gauge)) return -1;
    return std::stoi(found[1]);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

TEST(ServerRestart, BothPhonesResubscribeWithinTwoSecondsAndTheRaceEndsRightOnBoth) {
  tests::TreedbServerProcess server;
  DatabaseReader db(server.Url());
  Phone a("A", server.Url(), 71), b("B", server.Url(), 72);
  a.StartSignedIn();
  b.StartSignedIn();
  Pair(a, b, db);
  if (HasFatalFailure()) return;
  const std::string key = a.State("DBManager")["count"];
  const int streams = OpenStreams(server);
  ASSERT_GE(streams, 2) << "both phones watch their match";

  // A stop and an immediate start, then a crash that keeps the server away for longer than its
  // service unit's restart delay; the phones keep racing on the same match across both.
  struct Outage {
    const char* what;
    bool crash;
    std::chrono::milliseconds away;
  };
  for (const Outage& outage : {Outage{"a restart", false, std::chrono::milliseconds(0)},
                               Outage{"a crash, back after 3.5 s", true, std::chrono::milliseconds(3500)}}) {
    SCOPED_TRACE(outage.what);
    const auto down = std::chrono::steady_clock::now();
    if (outage.crash) server.Kill();
    std::this_thread::sleep_for(outage.away);
    server.RestartOnSamePort();
    const auto up = std::chrono::steady_clock::now();
    PumpUntil(
        {&a, &b}, [&] { return OpenStreams(server) >= streams; }, "both phones' subscriptions are back",
        std::chrono::seconds(10));
    const auto now = std::chrono::steady_clock::now();
    const double back = std::chrono::duration<double>(now - up).count();
    std::printf("%s: subscriptions back %.2f s after the server listened again (%.2f s after it went away)\n",
                outage.what, back, std::chrono::duration<double>(now - down).count());
    EXPECT_LT(back, 2.0);
  }

  // The race goes on across the restart: A solves, and both phones see it through the new streams.
  auto board = a.ReadBoard();
  a.TapCells(board, testing_support::SolveInnerBlock(board.colors, board.empty, board.target));
  a.TapTag("checkButtonOnlineGame");
  PumpUntil(
      {&a, &b}, [&] { return FinishShown(a) && FinishShown(b); }, "both results");
  EXPECT_EQ(a.Object("FinishHeadline")["text"], "WOW!\nYou Win!");
  EXPECT_EQ(b.Object("FinishHeadline")["text"], "OOPS!\nYou Lose!");
  EXPECT_EQ(b.Object("FinishSubLine")["text"], "Opponent has complated");
  EXPECT_EQ(db.Get("Games/" + key + "/state"), "finish-True");
}

}  // namespace
}  // namespace e2e
