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
#include "support/etcd_cluster.h"
#include "support/race_solver.h"
#include "support/temp_dir.h"
#include "treedb/http_test_client.h"

namespace e2e {
namespace {

// scripts/treedb-cluster in a folder of its own, on a base port nothing else uses.
class ClusterScript {
 public:
  ClusterScript() {
    port_ = FreeBase();
    script_ = std::make_unique<testing_support::ChildProcess>(
        std::string(TINTARO_SOURCE_DIR) + "/scripts/treedb-cluster", std::vector<std::string>{},
        std::map<std::string, std::string>{{"TREEDB_CLUSTER_DIR", dir_.path().string()},
                                           {"TREEDB_CLUSTER_PORT", std::to_string(port_)},
                                           {"TINTARO_BUILD_DIR", TINTARO_BUILD_DIR}});
    const auto line = script_->ReadLine(std::chrono::seconds(60));
    if (!line || line->rfind("http://", 0) != 0) throw std::runtime_error("scripts/treedb-cluster did not start");
    url_ = *line;
    std::ifstream in(dir_.path() / "operator-token");
    std::getline(in, token_);
  }
  ~ClusterScript() { script_->Stop(SIGTERM); }

  const std::string& Url() const { return url_; }
  unsigned short Port() const { return port_; }
  const std::string& Token() const { return token_; }
  std::string EtcdEndpoint(int member) const { return "127.0.0.1:" + std::to_string(port_ + 1 + member); }

  // Process ids the script started, of one kind ("etcd", "frontend", "nginx"), in order.
  std::vector<int> Pids(const std::string& kind) const {
    std::ifstream in(dir_.path() / "pids");
    std::vector<int> pids;
    std::string what;
    int pid;
    while (in >> what >> pid) {
      if (what == kind) pids.push_back(pid);
    }
    return pids;
  }

  // The etcd member that leads now, or -1.
  int Leader() const {
    std::vector<std::string> ids(3);
    std::string leader;
    for (int i = 0; i < 3; ++i) {
      const auto status =
          nlohmann::json::parse(tests::EtcdPost(EtcdEndpoint(i), "/v3/maintenance/status", "{}"), nullptr, false);
      if (!status.is_object()) continue;
      ids[i] = status["header"].value("member_id", "");
      leader = status.value("leader", leader);
    }
    for (int i = 0; i < 3; ++i) {
      if (!ids[i].empty() && ids[i] == leader) return i;
    }
    return -1;
  }

 private:
  // Seven ports in a row (nginx, three etcd clients, three etcd peers) that bind now, below the
  // range the system hands out for outgoing connections.
  static unsigned short FreeBase() {
    std::random_device random;
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto base = static_cast<unsigned short>(20000 + random() % 10000);
      bool free = true;
      for (int i = 0; i < 7 && free; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(base + i));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
      }
      if (free) return base;
    }
    throw std::runtime_error("no seven free ports in a row");
  }

  testing_support::TempDir dir_;
  unsigned short port_ = 0;
  std::unique_ptr<testing_support::ChildProcess> script_;
  std::string url_;
  std::string token_;
};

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
    a.TapCells(board, testing_support::SolveInnerBlock(board.colours, board.empty, board.target));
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

  ClusterScript cluster;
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
