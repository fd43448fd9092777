// Two phones race through nginx and the front ends of scripts/treedb-cluster while parts of the
// cluster are killed, and a writer beside them checks that no answered write is lost.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/phone.h"
#include "support/child_process.h"
#include "support/race_solver.h"
#include "support/treedb_cluster_script.h"
#include "treedb/http_test_client.h"

namespace e2e {
namespace {

// Writes numbered notifications through nginx for as long as it lives, remembering which ones
// were answered 200; failures (a front end gone, etcd electing) are simply tried again later.
class Writer {
 public:
  Writer(unsigned short port, std::string token) : port_(port), token_(std::move(token)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Writer() { Finish(); }
  std::vector<int> Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return acknowledged_;
  }

 private:
  void Run() {
    std::unique_ptr<tests::HttpTestClient> client;
    for (int n = 1000; !stop_; ++n) {
      try {
        if (!client) client = std::make_unique<tests::HttpTestClient>(port_);
        const auto answer = client->Send("PUT", "/Notifications/" + std::to_string(n) + ".json",
                                         "\"note " + std::to_string(n) + "\"", {{"Authorization", "Bearer " + token_}});
        if (answer.status == 200) acknowledged_.push_back(n);
      } catch (const std::exception&) {
        client.reset();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  unsigned short port_;
  std::string token_;
  std::atomic<bool> stop_{false};
  std::vector<int> acknowledged_;
  std::thread thread_;
};

class ClusterFaults : public ::testing::Test {
 protected:
  // Pairs two phones, runs `fault` while they race, lets A solve, and checks both results and
  // every write the writer saw answered.
  void RaceThrough(const std::function<void()>& fault) {
    Writer writer(cluster.Port(), cluster.Token());
    Phone a("A", cluster.Url(), 31), b("B", cluster.Url(), 32);
    a.StartSignedIn();
    b.StartSignedIn();
    Pair(a, b, db);
    auto board = a.ReadBoard();
    fault();
    a.TapCells(board, testing_support::SolveInnerBlock(board.colors, board.empty, board.target));
    a.TapTag("checkButtonOnlineGame");
    PumpUntil(
        {&a, &b}, [&] { return FinishShown(a) && FinishShown(b); }, "both results", std::chrono::seconds(40));
    EXPECT_EQ(a.Object("FinishHeadline")["text"], "WOW!\nYou Win!");
    EXPECT_EQ(b.Object("FinishHeadline")["text"], "OOPS!\nYou Lose!");
    EXPECT_EQ(db.Get("Games/" + SearchKey(a) + "/state"), "finish-True");

    const std::vector<int> acknowledged = writer.Finish();
    EXPECT_GT(acknowledged.size(), 10u);
    tests::HttpTestClient reader(cluster.Port());
    const auto notes =
        reader.Send("GET", "/Notifications.json", "", {{"Authorization", "Bearer " + cluster.Token()}}).Json();
    for (int n : acknowledged) EXPECT_TRUE(notes.contains(std::to_string(n))) << "answered write " << n << " lost";
  }

  tests::TreedbClusterScript cluster;
  DatabaseReader db{cluster.Url()};
};

TEST_F(ClusterFaults, TheRaceGoesOnWhenOneEtcdMemberDies) {
  RaceThrough([&] {
    const int leader = cluster.Leader();
    const int follower = leader == 0 ? 1 : 0;
    kill(cluster.Pids("etcd").at(follower), SIGKILL);
  });
}

TEST_F(ClusterFaults, WritesPauseForTheElectionWhenTheLeaderDiesAndTheRaceFinishesRight) {
  RaceThrough([&] {
    const int leader = cluster.Leader();
    ASSERT_GE(leader, 0);
    kill(cluster.Pids("etcd").at(leader), SIGKILL);
  });
}

TEST_F(ClusterFaults, ClientsOfAFrontEndThatDiesReconnectThroughNginxToAnother) {
  RaceThrough([&] {
    // Both phones' streams and requests may sit on any of the front ends; killing two of three
    // leaves them all one to reconnect to.
    const auto frontEnds = cluster.Pids("frontend");
    kill(frontEnds.at(0), SIGKILL);
    kill(frontEnds.at(1), SIGKILL);
  });
}

}  // namespace
}  // namespace e2e
