// Database client latencies on loopback against a real treedb-server: the round trip of a
// one-time read, and the time from one client's write to another client's subscription report.
// Each reports the median and the 90th percentile of its iterations, in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/database/http_database.h"
#include "support/treedb_server_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::DatabaseResult;

// Times HttpDatabase clients against one server process, started by the first call to Server() and
// shared by both benchmarks. A timed section sends a request, then runs the client's queue on this
// thread until the callback has changed a local variable. The samples are kept by hand in
// microseconds, because Report needs the single values for its percentiles.
tests::TreedbServerProcess& Server() {
  static tests::TreedbServerProcess server;
  return server;
}

// Spins on the queue, as a frame loop at full speed would, until `done` holds.
template <class Done>
void Pump(platform::MainThreadQueue& queue, Done done) {
  while (!done()) queue.RunPending();
}

// Sorts the caller's samples in place and picks by index: of 2000 samples, the median is number
// 1000 and the 90th percentile number 1800, counted from 0. With no samples there is no element to
// pick, hence the early return.
void Report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void BM_ReadRoundTrip(benchmark::State& state) {
  platform::MainThreadQueue queue;
  platform::Log log;
  platform::HttpDatabase client(Server().Url(), queue, log);
  auto count = client.Root().Child("Games").Child("count");
  std::vector<double> micros;
  for (auto _ : state) {
    // The callback writes here by reference, so the iteration must not end before the answer is
    // in; Pump sees to that.
    std::optional<DatabaseResult> result;
    auto start = Clock::now();
    count.Read([&](const DatabaseResult& r) { result = r; });
    Pump(queue, [&] { return result.has_value(); });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!result->HasValue()) state.SkipWithError(("read failed: " + result->Error()).c_str());
  }
  Report(state, micros);
}
BENCHMARK(BM_ReadRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Writer and watcher have separate clients and queues, and only the watcher's queue is run while
// the clock runs.
void BM_WriteToOtherClientsSubscription(benchmark::State& state) {
  platform::MainThreadQueue writerQueue, watcherQueue;
  platform::Log log;
  platform::HttpDatabase writer(Server().Url(), writerQueue, log);
  platform::HttpDatabase watcher(Server().Url(), watcherQueue, log);
  const std::string key = "1";
  writer.Root().Child("Games").Child(key).WriteRawJson(
      R"({"Datetime":"","gameColors":"blue,blue,blue,blue,blue,blue,blue,blue,blue,blue,blue,blue,blue,blue,)"
      R"(blue,blue,blue,blue,blue,blue,blue,blue,blue,blue,gray","targetColors":"blue,blue,blue,blue,blue,blue,)"
      R"(blue,blue,blue","state":"waiting","userOpenStar":"0","userOtherStar":""})");
  int reports = 0;
  std::string last;
  watcher.Root().Child("Games").Child(key).Child("state").Subscribe([&](const DatabaseResult& r) {
    ++reports;
    last = r.HasValue() ? r.Snapshot().AsText() : "";
  });
  // Waits for the seeded state before timing starts; otherwise that first report could be counted
  // as the answer to the first write.
  Pump(watcherQueue, [&] { return last == "waiting"; });
  auto matchState = writer.Root().Child("Games").Child(key).Child("state");
  std::vector<double> micros;
  bool playing = false;
  for (auto _ : state) {
    // Alternates the value so that each write is a real change: the first iteration turns the
    // seeded "waiting" into "playing", the second turns it back.
    playing = !playing;
    const char* next = playing ? "playing" : "waiting";
    int before = reports;
    auto start = Clock::now();
    matchState.WriteText(next);
    // Waits for a further report, not for the expected value, so that a wrong value ends the wait
    // and is caught by the check below.
    Pump(watcherQueue, [&] { return reports > before; });
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (last != next) state.SkipWithError("the subscription reported another value");
    // Runs what the writer's queue has gathered, outside the timed part.
    writerQueue.RunPending();
  }
  Report(state, micros);
}
BENCHMARK(BM_WriteToOtherClientsSubscription)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
