// treedb-cluster-load: figures for treedb on etcd, each part on its own scripts/treedb-cluster
// (three etcd members, front ends, nginx) on loopback:
//   writes   acknowledged writes/s with N keep-alive writers through nginx to 3 front ends,
//            beside the same load on one SQLite server
//   latency  write-to-event latency between front ends: writes on one, subscribers on another
//   streams  event streams held by many front ends restricted to two cores, the front ends'
//            total memory, and the latency of a write to one subscriber while the rest idle
// Usage: treedb-cluster-load [writes|latency|streams ...] [--writers 64] [--seconds 5]
//        [--subscribers 100] [--events 200] [--streams 199000] [--front-ends 10] [--cores 0,1]

#include "bench/treedb/load_clients.h"
#include "tests/support/treedb_cluster_script.h"
#include "tests/support/treedb_server_process.h"

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using namespace treedb_bench;

// Measures a treedb cluster from the client side and prints one summary for each part it runs.
// Command-line options become one Settings value, which is passed unchanged to the parts in turn.
// Each part starts its own cluster as a local object, so no server state carries over from one
// part to the next. The write part counts acknowledgements in blocking threads, while the other
// two share one routine that matches arriving events to send times. The stream part also forks
// client processes, which must have reported their counts before memory is read, and must stay
// alive until the last latency sample is taken.
struct Settings {
  // Run in the order given; a part named twice runs twice.
  std::vector<std::string> parts;
  int writers = 64;
  double seconds = 5;
  int subscribers = 100;
  int events = 200;
  // Each process may hold 20,000 descriptors here; a front end needs a few for itself.
  int streams = 199000;
  // Used by the streams part alone, as is `cores`. With the defaults, 199000 streams over 10 front
  // ends come to 19900 each, just under the 20,000 descriptors.
  int frontEnds = 10;
  std::string cores = "0,1";
};

// Each child process also connects from one source address, so this must fit that address's range
// of local ports as well as the process's descriptor limit.
constexpr int kStreamsPerClientProcess = 15000;
const tests::TreedbClusterOptions kUnthrottled{.ratePerClient = 100000000};

// Acknowledged writes per second from `writers` keep-alive connections to `port`.
double WriteRate(unsigned short port, const Settings& settings) {
  std::atomic<bool> stop{false};
  std::atomic<long> acknowledged{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < settings.writers; ++w) {
    threads.emplace_back([&, w] {
      // Built inside the thread, so the connects and record creations run in parallel. The number
      // w gives each thread its own player, so no two threads write the same record.
      PlayerWriter writer(port, w);
      for (long n = 0; !stop; ++n) {
        if (writer.WriteLevel(n)) ++acknowledged;
      }
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
  // Read before `stop` is set: writes still in flight finish during the joins and are not counted.
  // The divisor is the measured time, as the sleep may overrun; 50,000 writes in 5.0 s give 10,000
  // a second.
  const long atStop = acknowledged.load();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& thread : threads) thread.join();
  return static_cast<double>(atStop) / elapsed;
}

void Writes(const Settings& settings) {
  double cluster = 0;
  {
    // The inner block ends the cluster's lifetime before the SQLite server starts, so the two do
    // not compete for the machine.
    tests::TreedbClusterScript script(kUnthrottled);
    cluster = WriteRate(script.Port(), settings);
  }
  tests::TreedbServerProcess server({.extraArguments = {"--max-connections", "100000"}});
  const double sqlite = WriteRate(server.Port(), settings);
  std::printf(
      "writes: %d keep-alive writers: %.0f acknowledged writes/s through nginx to 3 front ends on 3 etcd members, "
      "%.0f on one SQLite server (ratio %.2f)\n",
      settings.writers, cluster, sqlite, cluster / sqlite);
}

// Write-to-event latencies (µs) of `events` writes on `writerPort` to `subscribers` streams of
// one path on `subscriberPort`.
std::vector<double> EventLatencies(unsigned short writerPort, unsigned short subscriberPort, const std::string& token,
                                   int subscribers, int events) {
  Connection writer(writerPort);
  // Stored before any stream opens, so a stream's first event carries -1: it shows that the stream
  // is live but, being no index into `sentAt`, gives no sample.
  writer.Send(http::verb::put, "/bench/latency.json", "-1", token);
  std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(events));
  std::mutex samplesMutex;
  std::vector<double> samples;
  std::atomic<int> received{0};
  asio::io_context io;
  std::vector<std::shared_ptr<Subscriber>> streams;
  for (int i = 0; i < subscribers; ++i) {
    auto stream = std::make_shared<Subscriber>(io, subscriberPort, StreamRequest("/bench/latency.json", token),
                                               [&](const std::string& data, Clock::time_point at) {
                                                 // The value written doubles as the index of its send
                                                 // time: the event carrying 7 is measured against
                                                 // sentAt[7].
                                                 const auto value = nlohmann::json::parse(data)["data"];
                                                 if (value.is_number_integer() && value.get<int>() >= 0) {
                                                   std::lock_guard lock(samplesMutex);
                                                   samples.push_back(Micros(at - sentAt[value.get<std::size_t>()]));
                                                 }
                                                 // Raised after the sample is stored, so once a wait
                                                 // sees the full count the samples are in as well.
                                                 ++received;
                                               });
    stream->Start();
    streams.push_back(stream);
  }
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // Without the guard, a context that ran out of work would stop, and later run_for calls would
    // return at once. The short slices let the thread notice `stop` within about 20 ms.
    auto guard = asio::make_work_guard(io);
    while (!stop) io.run_for(std::chrono::milliseconds(20));
  });
  // Gives up after ten seconds, so a missing event cannot hang the run. The polling interval only
  // paces the writes; arrival times are taken on the reader thread.
  auto waitFor = [&](int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (received < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  waitFor(subscribers);
  int expected = subscribers;
  for (int i = 0; i < events; ++i) {
    // Set before the send, because an event can arrive before the write's own answer does. The
    // latency therefore includes the request's way to the server.
    sentAt[static_cast<std::size_t>(i)] = Clock::now();
    writer.Send(http::verb::put, "/bench/latency.json", std::to_string(i), token);
    // The target is cumulative: with 100 subscribers it is 100 after the first events, then 200,
    // 300 and so on. Waiting for it keeps one write's events from queueing behind another's.
    expected += subscribers;
    waitFor(expected);
  }
  stop = true;
  // The callbacks use this function's locals, so the reader must have ended before they go; after
  // the join, `samples` needs no lock.
  reader.join();
  return samples;
}

void Latency(const Settings& settings) {
  tests::TreedbClusterScript script(kUnthrottled);
  const auto ports = script.FrontEndPorts();
  // Goes to the front ends' own ports, not through nginx, and needs at least two of them. The
  // defaults give up to 100 * 200 = 20,000 samples.
  const auto samples = EventLatencies(ports[0], ports[1], script.Token(), settings.subscribers, settings.events);
  std::printf(
      "latency: writes on front end 1, %d subscribers on front end 2: write-to-event p50 %.2f ms, p99 %.2f ms, "
      "max %.2f ms (%zu events)\n",
      settings.subscribers, Percentile(samples, 0.5) / 1000, Percentile(samples, 0.99) / 1000,
      Percentile(samples, 1.0) / 1000, samples.size());
}

// A child process that opens `count` streams spread over `ports` from `source`, writes the
// number that opened to `report`, and holds them until it is killed.
[[noreturn]] void HoldStreams(const std::vector<unsigned short>& ports, int first, int count, const std::string& source,
                              int report) {
  asio::io_context io;
  std::atomic<int> opened{0};
  std::vector<std::shared_ptr<Subscriber>> streams;
  for (int i = first; i < first + count; ++i) {
    // `i` runs on across all child processes, so ports and paths continue in rotation: with 10
    // ports, stream 15000 uses ports[0] and /Games/1. The benchmark writes none of these paths, so
    // the first event of each stream is what `opened` counts.
    auto stream = std::make_shared<Subscriber>(
        io, ports[static_cast<std::size_t>(i) % ports.size()],
        StreamRequest("/Games/" + std::to_string(i % 1000 + 1) + "/state.json"),
        [&](const std::string&, Clock::time_point) { ++opened; }, source);
    stream->Start();
    streams.push_back(stream);
    if (i % 500 == 0) io.poll();  // let the server keep up with the connects
  }
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (opened < count && Clock::now() < deadline) io.run_for(std::chrono::milliseconds(50));
  const int done = opened.load();
  // Leaves with _exit, so the forked copy runs none of the parent's exit handlers and flushes none
  // of its buffered output.
  if (write(report, &done, sizeof done) != sizeof done) _exit(1);
  for (;;) io.run_for(std::chrono::seconds(1));
}

void Streams(const Settings& settings) {
  tests::TreedbClusterScript script(
      {.frontEnds = settings.frontEnds, .ratePerClient = 100000000, .cores = settings.cores});
  const auto ports = script.FrontEndPorts();
  const auto start = Clock::now();
  std::vector<int> children;
  std::vector<int> reports;
  // 199000 streams make 14 children: 13 with 15000 streams and a last one with 4000.
  for (int first = 0, child = 0; first < settings.streams; first += kStreamsPerClientProcess, ++child) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const int count = std::min(kStreamsPerClientProcess, settings.streams - first);
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipeEnds[0]);
      HoldStreams(ports, first, count, "127.0.0." + std::to_string(2 + child), pipeEnds[1]);
    }
    // Closed before the next fork, so no later child inherits it. A child that dies without
    // reporting then gives end of file below instead of a read that blocks forever.
    close(pipeEnds[1]);
    children.push_back(pid);
    reports.push_back(pipeEnds[0]);
  }
  int opened = 0;
  for (int report : reports) {
    int count = 0;
    // Blocks until that child has opened its streams or timed out; one that ended without a report
    // adds nothing.
    if (read(report, &count, sizeof count) == sizeof count) opened += count;
    close(report);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double memory = 0;
  // Summed while the streams are held and before the latency writes begin. This is the whole
  // resident size, not the growth: 1000 MiB over 199000 streams would print as 5.15 KiB each.
  for (int pid : script.Pids("frontend")) memory += ResidentMiB(pid);
  // One more subscriber, on another front end than the writer, while every other stream idles.
  const auto samples = EventLatencies(ports[0], ports[1], script.Token(), 1, settings.events);
  std::printf(
      "streams: %d of %d event streams open on %d front ends (taskset -c %s) in %.1f s; front ends' resident "
      "memory %.0f MiB in all (%.2f KiB a stream); a write to one subscriber on another front end: p50 %.2f ms, "
      "p99 %.2f ms, max %.2f ms\n",
      opened, settings.streams, settings.frontEnds, settings.cores.c_str(), seconds, memory,
      memory * 1024 / std::max(1, opened), Percentile(samples, 0.5) / 1000, Percentile(samples, 0.99) / 1000,
      Percentile(samples, 1.0) / 1000);
  // The children loop forever, so only a signal ends them. All are killed before the first wait,
  // so they shut down together.
  for (int pid : children) kill(pid, SIGKILL);
  for (int pid : children) waitpid(pid, nullptr, 0);
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Moves the shared index on, so the loop does not take the value for an option: in `--writers
    // 8`, the 8 is consumed here.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
      return argv[++i];
    };
    if (option == "--writers")
      settings.writers = std::stoi(next());
    else if (option == "--seconds")
      settings.seconds = std::stod(next());
    else if (option == "--subscribers")
      settings.subscribers = std::stoi(next());
    else if (option == "--events")
      settings.events = std::stoi(next());
    else if (option == "--streams")
      settings.streams = std::stoi(next());
    else if (option == "--front-ends")
      settings.frontEnds = std::stoi(next());
    else if (option == "--cores")
      settings.cores = next();
    else if (option == "writes" || option == "latency" || option == "streams")
      settings.parts.push_back(option);
    else
      throw std::runtime_error("unknown argument " + option +
                               "; see the comment at the top of treedb_cluster_load.cpp");
  }
  if (settings.parts.empty()) settings.parts = {"writes", "latency", "streams"};
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before any server is started or child forked, as each takes over the limit in force at
  // that moment.
  RaiseDescriptorLimit();
  try {
    const Settings settings = Parse(argc, argv);
    for (const auto& part : settings.parts) {
      if (part == "writes") Writes(settings);
      if (part == "latency") Latency(settings);
      if (part == "streams") Streams(settings);
      // Redirected output is block-buffered; flushing here keeps a finished part's figures visible
      // while later parts run.
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "treedb-cluster-load: %s\n", e.what());
    return 1;
  }
}
