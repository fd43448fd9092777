// The two latencies of an online race, on loopback with a local treedb server and two headless
// game processes: from the joining phone's tap to both race boards set up, and from one phone's
// finish report to the other phone's result. Prints the median and the slowest of 20 matches.
//
//   build/bin/bench_race_latency [matches]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/phone.h"
#include "support/treedb_server_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> samples, double target) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  std::printf("%-40s median %7.2f ms  min %7.2f ms  max %7.2f ms  (target < %.0f ms: %s)\n", what, median,
              samples.front(), samples.back(), target, median < target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  int matches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  tests::TreedbServerProcess server;
  e2e::Phone a("A", server.Url(), 1), b("B", server.Url(), 2);
  e2e::DatabaseReader db(server.Url());
  a.StartSignedIn();
  b.StartSignedIn();
  std::vector<double> start, finish;
  for (int i = 0; i < matches; ++i) {
    a.Load("homeScene");
    b.Load("homeScene");
    std::string before = a.State("DBManager").value("searchKey", "");
    a.TapTag("onlineGame");
    e2e::PumpUntil(
        {&a},
        [&] {
          std::string key = a.State("DBManager").value("searchKey", "");
          return !key.empty() && key != before;
        },
        "A opens a match");
    std::string key = a.State("DBManager").value("searchKey", "");
    e2e::PumpUntil(
        {&a}, [&] { return db.Get("Games/" + key + "/state") == "waiting"; }, "A's match is waiting");

    auto tapped = Clock::now();
    b.TapTag("onlineGame");
    // Frames as fast as they come: both boards are set up in the frame after the scene loads.
    while (a.Scene() != "onlineGameScene" || b.Scene() != "onlineGameScene") {
      a.Step(1);
      b.Step(1);
    }
    a.Step(1);
    b.Step(1);
    start.push_back(Millis(Clock::now() - tapped));

    auto reported = Clock::now();
    a.TapTag("cancelButtonOnlineGame");
    while (!e2e::FinishShown(b)) b.Step(1);
    finish.push_back(Millis(Clock::now() - reported));
  }
  std::printf("%d matches\n", matches);
  Report("join tap to both boards set up", start, 150);
  Report("finish report to the other's result", finish, 20);
  return 0;
}
