// treedb-load: load figures for treedb-server on loopback. Each part starts its own server
// with a fresh data folder and prints its figures:
//   writes        acknowledged writes per second with N keep-alive writers
//   subscriptions event streams held open, and the server's resident memory
//   latency       write-to-event latency with N subscribers of one path
//   query         the waiting-match query at several numbers of stored matches, the time and
//                 memory of seeding them at start and of loading them again at a restart
//   side-by-side  treedb writes against Redis SET on the same two cores (needs redis-server and
//                 redis-tools, a benchmark dependency only); not part of the default run
//   import        an operator's import of --import-mib MiB (PUT at the root, print=silent): the
//                 server's peak resident memory against the body, and how long the reads of
//                 another client waited meanwhile (--import-rounds: again over the last import);
//                 not part of the default run
// Usage: treedb-load [writes|subscriptions|latency|query|side-by-side ...] [--writers 64]
//        [--seconds 5] [--subscriptions 10000] [--subscribers 1000] [--events 200]
//        [--sizes 10000,100000,1000000] [--sync normal|full] [--rounds 3] [--redis-requests 300000]
//        [--import-mib 100] [--import-rounds 1]
//        [--client-threads 1] [--last-client-core 3]

#include "bench/treedb/load_clients.h"
#include "tests/support/child_process.h"
#include "tests/support/port_reservation.h"
#include "tests/support/treedb_server_process.h"
#include "treedb/core/tree.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace {

using namespace treedb_bench;
using tests::TreedbServerProcess;

struct Settings {
  std::vector<std::string> parts;
  int writers = 64;
  double seconds = 5;
  int subscriptions = 10000;
  int subscribers = 1000;
  int events = 200;
  std::vector<int> sizes = {10000, 100000, 1000000};
  std::string sync = "normal";
  int rounds = 3;
  int redisRequests = 300000;
  int importMiB = 100;
  int importRounds = 1;
  int lastClientCore = 3;  // clients on cores 2 to this one (-1: every core after the servers')
  int clientThreads = 1;   // the writers' event loops (redis-benchmark's default is one)
};

std::vector<std::string> ServerArguments(const Settings& settings) {
  return {"--sync", settings.sync, "--max-connections", "100000"};
}

struct WriteRate {
  double perSecond = 0;
  long refused = 0;
};

// Acknowledged writes per second of `writers` keep-alive writers, each writing its own
// player's level again and again, spread over `clientThreads` event loops.
WriteRate MeasureWrites(unsigned short port, int writers, double seconds, int clientThreads) {
  std::vector<std::unique_ptr<WriterPool>> pools;
  for (int t = 0; t < clientThreads; ++t)
    pools.push_back(
        std::make_unique<WriterPool>(port, writers / clientThreads + (t < writers % clientThreads), t * writers));
  std::vector<std::pair<double, long>> results(pools.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < pools.size(); ++t) threads.emplace_back([&, t] { results[t] = pools[t]->Run(seconds); });
  for (auto& thread : threads) thread.join();
  WriteRate rate;
  for (const auto& [perSecond, refused] : results) {
    rate.perSecond += perSecond;
    rate.refused += refused;
  }
  return rate;
}

void Writes(const Settings& settings) {
  TreedbServerProcess server({.extraArguments = ServerArguments(settings)});
  const WriteRate rate = MeasureWrites(server.Port(), settings.writers, settings.seconds, settings.clientThreads);
  std::printf("writes: %d keep-alive writers, --sync %s: %.0f acknowledged writes/s in %.1f s (%ld refused)\n",
              settings.writers, settings.sync.c_str(), rate.perSecond, settings.seconds, rate.refused);
}

// Runs the calling thread, and the threads and processes it starts from now on, on `cores`.
void PinTo(const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin to the chosen cores");
}

std::vector<int> Cores(int first, int last) {
  std::vector<int> cores;
  for (int core = first; core <= last; ++core) cores.push_back(core);
  return cores;
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Acknowledged SETs per second from redis-benchmark -t set -c 50 -P 1 against a Redis started
// here on loopback with a private configuration, `appendonly yes` with `fsync`.
double MeasureRedis(const std::string& fsync, int requests, const std::vector<int>& serverCores,
                    const std::string& clientCores) {
  const auto dir = std::filesystem::temp_directory_path() / ("treedb-load-redis-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const testing_support::PortReservation reservation;
  const unsigned short port = static_cast<unsigned short>(reservation.number());
  PinTo(serverCores);
  double perSecond = 0;
  {
    testing_support::ChildProcess redis(
        "/usr/bin/env", {"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--dir", dir.string(),
                         "--appendonly", "yes", "--appendfsync", fsync, "--save", "", "--daemonize", "no",
                         "--protected-mode", "yes", "--logfile", (dir / "redis.log").string()});
    PinTo(Cores(serverCores.back() + 1, static_cast<int>(std::thread::hardware_concurrency()) - 1));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (std::system(("redis-cli -p " + std::to_string(port) + " ping >/dev/null 2>&1").c_str()) != 0) {
      if (Clock::now() > deadline) throw std::runtime_error("redis-server did not start; see " + dir.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string command = "taskset -c " + clientCores + " redis-benchmark -h 127.0.0.1 -p " +
                                std::to_string(port) + " -t set -c 50 -P 1 -n " + std::to_string(requests) +
                                " --csv 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) throw std::runtime_error("cannot run redis-benchmark");
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      // --csv: "test","rps",...; the SET line carries the rate second.
      const std::string text = line;
      if (text.rfind("\"SET\"", 0) == 0) perSecond = std::stod(text.substr(text.find(',') + 2));
    }
    pclose(out);
    redis.Stop();
  }
  std::filesystem::remove_all(dir);
  if (perSecond <= 0) throw std::runtime_error("redis-benchmark gave no SET figure");
  return perSecond;
}

// treedb with `writers` keep-alive writers against Redis SET, both servers on cores 0 and 1,
// the clients on cores 2 to --last-client-core; everysec against the default sync, always against
// --sync full, interleaved `rounds` times.
void SideBySide(const Settings& settings) {
  for (const char* program : {"redis-server", "redis-benchmark", "redis-cli", "taskset"}) {
    if (!OnPath(program)) {
      throw std::runtime_error(std::string(program) +
                               " not found: the side-by-side benchmark needs Redis, a benchmark dependency only "
                               "(apt-get install redis-server redis-tools)");
    }
  }
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores < 4) throw std::runtime_error("the side-by-side benchmark needs at least 4 cores (2 for the servers)");
  const std::vector<int> serverCores = {0, 1};
  const int lastClientCore = settings.lastClientCore < 0 ? cores - 1 : std::min(settings.lastClientCore, cores - 1);
  const std::vector<int> clientCores = Cores(2, lastClientCore);
  const std::string clientList = "2-" + std::to_string(lastClientCore);
  struct Mode {
    const char* fsync;
    const char* sync;
  };
  const Mode modes[] = {{"everysec", "normal"}, {"always", "full"}};
  std::map<std::string, std::vector<double>> ratios;
  for (int round = 1; round <= settings.rounds; ++round) {
    for (const Mode& mode : modes) {
      const double redis = MeasureRedis(mode.fsync, settings.redisRequests, serverCores, clientList);
      PinTo(serverCores);
      WriteRate treedb;
      {
        Settings server = settings;
        server.sync = mode.sync;
        TreedbServerProcess process({.extraArguments = ServerArguments(server)});
        PinTo(clientCores);
        treedb = MeasureWrites(process.Port(), settings.writers, settings.seconds, settings.clientThreads);
      }
      const double ratio = treedb.perSecond / redis;
      ratios[mode.fsync].push_back(ratio);
      std::printf(
          "side-by-side round %d: Redis SET appendfsync %-8s %8.0f/s | treedb PUT --sync %-6s %8.0f/s (%d writers, "
          "%ld refused) | ratio %.2fx\n",
          round, mode.fsync, redis, mode.sync, treedb.perSecond, settings.writers, treedb.refused, ratio);
      std::fflush(stdout);
    }
  }
  for (const Mode& mode : modes) {
    auto& list = ratios[mode.fsync];
    std::sort(list.begin(), list.end());
    std::printf("side-by-side: treedb --sync %s / Redis appendfsync %s: median %.2fx (min %.2fx, max %.2fx)\n",
                mode.sync, mode.fsync, list[list.size() / 2], list.front(), list.back());
  }
}

void Subscriptions(const Settings& settings) {
  // Every stream comes from 127.0.0.1, which the server would otherwise take only so many from.
  std::vector<std::string> arguments = ServerArguments(settings);
  arguments.insert(arguments.end(), {"--max-connections-per-address", "100000"});
  TreedbServerProcess server({.extraArguments = arguments});
  const double before = ResidentMiB(server.Pid());
  asio::io_context io;
  std::atomic<int> opened{0};
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  const auto start = Clock::now();
  for (int i = 0; i < settings.subscriptions; ++i) {
    auto subscriber = std::make_shared<Subscriber>(
        io, server.Port(), StreamRequest("/Games/" + std::to_string(i % 1000 + 1) + "/state.json"),
        [&](const std::string&, Clock::time_point) { ++opened; });
    subscriber->Start();
    subscribers.push_back(subscriber);
  }
  while (opened < settings.subscriptions && Clock::now() - start < std::chrono::seconds(60))
    io.run_for(std::chrono::milliseconds(50));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double after = ResidentMiB(server.Pid());
  const auto failed = std::count_if(subscribers.begin(), subscribers.end(), [](const auto& s) { return s->failed; });
  // The server still answers with every stream open.
  Connection probe(server.Port());
  const auto probeStart = Clock::now();
  const unsigned status = probe.Send(http::verb::put, "/Games/1/state.json", "\"playing\"", server.OperatorToken());
  const double probeMs = Micros(Clock::now() - probeStart) / 1000;
  std::printf(
      "subscriptions: %d of %d streams open in %.1f s (%ld failed); server resident memory %.1f MiB (%.1f MiB "
      "before); a write to a path with %d subscribers answered %u in %.2f ms\n",
      opened.load(), settings.subscriptions, seconds, static_cast<long>(failed), after, before,
      settings.subscriptions / 1000, status, probeMs);
}

void Latency(const Settings& settings) {
  TreedbServerProcess server({.extraArguments = ServerArguments(settings)});
  Connection writer(server.Port());
  writer.Send(http::verb::put, "/bench/latency.json", "-1", server.OperatorToken());
  std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(settings.events));
  std::mutex samplesMutex;
  std::vector<double> samples;
  std::atomic<int> received{0};
  // Subscribers spread over client threads (one per 2,500), so the client is not what is measured.
  const int threadCount = std::max(4, settings.subscribers / 2500);
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  for (int t = 0; t < threadCount; ++t) contexts.push_back(std::make_unique<asio::io_context>());
  for (int i = 0; i < settings.subscribers; ++i) {
    // A thousand streams per loopback source address: the server takes at most 2000 from one.
    const std::string source = "127.0.2." + std::to_string(1 + i / 1000);
    auto subscriber = std::make_shared<Subscriber>(
        *contexts[static_cast<std::size_t>(i % threadCount)], server.Port(),
        StreamRequest("/bench/latency.json", server.OperatorToken()),
        [&](const std::string& data, Clock::time_point at) {
          const auto value = nlohmann::json::parse(data)["data"];
          if (value.is_number_integer() && value.get<int>() >= 0) {
            const double us = Micros(at - sentAt[value.get<std::size_t>()]);
            std::lock_guard lock(samplesMutex);
            samples.push_back(us);
          }
          ++received;
        },
        source);
    subscriber->Start();
    subscribers.push_back(subscriber);
  }
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};
  for (auto& context : contexts) {
    threads.emplace_back([&stop, io = context.get()] {
      auto guard = asio::make_work_guard(*io);
      while (!stop) io->run_for(std::chrono::milliseconds(20));
    });
  }
  auto waitFor = [&](int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (received < count && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  waitFor(settings.subscribers);  // every first event
  // A stream refused (descriptors, the connection cap) is left out rather than waited for.
  const int open = received.load();
  int expected = open;
  for (int i = 0; i < settings.events; ++i) {
    sentAt[static_cast<std::size_t>(i)] = Clock::now();
    writer.Send(http::verb::put, "/bench/latency.json", std::to_string(i), server.OperatorToken());
    expected += open;
    waitFor(expected);
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  std::printf(
      "latency: %d subscribers of one path (%d of %d streams open), %d writes: write-to-event p50 %.2f ms, p99 %.2f "
      "ms, max %.2f ms (%zu events)\n",
      open, open, settings.subscribers, settings.events, Percentile(samples, 0.5) / 1000,
      Percentile(samples, 0.99) / 1000, Percentile(samples, 1.0) / 1000, samples.size());
}

// A "Games" node of `size` matches, about one in a hundred waiting, the rest finished.
std::string GamesSeed(int size) {
  std::mt19937 random(size);
  std::ostringstream seed;
  seed << "{\"Notifications\":{\"count\":0},\"Games\":{\"count\":\"" << size << "\"";
  for (int key = 1; key <= size; ++key) {
    const char* state = random() % 100 == 0 ? "waiting" : (random() % 2 ? "finish-True" : "finish-False");
    seed << ",\"" << key << "\":{\"state\":\"" << state << "\",\"userOpenStar\":\"3\",\"userOtherStar\":2}";
  }
  seed << "}}";
  return seed.str();
}

void Query(const Settings& settings) {
  const std::string target = "/Games.json?orderBy=%22state%22&equalTo=%22waiting%22&limitToLast=1";
  for (int size : settings.sizes) {
    const std::string seed = GamesSeed(size);
    const auto file = std::filesystem::temp_directory_path() / ("treedb-load-seed-" + std::to_string(size) + ".json");
    std::ofstream(file) << seed;
    const auto loadStart = Clock::now();
    TreedbServerProcess server({.rules = std::filesystem::path(TINTARO_CONTENT_DIR) / "db" / "rules.json",
                                .seed = file,
                                .extraArguments = ServerArguments(settings),
                                .useDefaults = false,
                                .startSeconds = 600});
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    Connection connection(server.Port());
    std::vector<double> http;
    std::string answer;
    for (int i = 0; i < 200; ++i) connection.Send(http::verb::get, target, "");  // warm up
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      connection.Send(http::verb::get, target, "");
      http.push_back(Micros(Clock::now() - start));
    }
    answer = connection.LastBody().substr(0, connection.LastBody().find(':'));
    const double resident = ResidentMiB(server.Pid());
    const double peak = StatusMiB(server.Pid(), "VmHWM:");
    // The same database again, loaded from its rows rather than from the seed.
    server.Stop();
    const auto restartStart = Clock::now();
    server.Restart();
    const double restartSeconds = std::chrono::duration<double>(Clock::now() - restartStart).count();
    const double restartResident = ResidentMiB(server.Pid());
    const double restartPeak = StatusMiB(server.Pid(), "VmHWM:");
    server.Stop();
    std::filesystem::remove(file);

    // The same query in process, with the declared index and by a scan, for comparison.
    const treedb::Query query =
        treedb::ParseQuery({{"orderBy", "\"state\""}, {"equalTo", "\"waiting\""}, {"limitToLast", "1"}});
    const treedb::Value games = treedb::ParseJson(seed)["Games"];
    treedb::Tree indexed({{{"Games"}, {"state"}}});
    treedb::Tree scanned;
    indexed.Set({"Games"}, games);
    scanned.Set({"Games"}, games);
    std::vector<double> core;
    for (int i = 0; i < 2000; ++i) {
      const auto start = Clock::now();
      const auto result = indexed.Find({"Games"}, query);
      core.push_back(Micros(Clock::now() - start));
    }
    const auto scanStart = Clock::now();
    const auto scannedResult = scanned.Find({"Games"}, query);
    const double scanUs = Micros(Clock::now() - scanStart);
    std::printf(
        "query: %7d matches (server seeded in %.1f s, %.0f MiB, peak %.0f MiB; restarted in %.1f s, %.0f MiB, peak %.0f "
        "MiB): over HTTP p50 %.3f ms, p99 %.3f ms; in process with the index p50 %.1f us, p99 %.1f us; by a scan %.1f "
        "ms; answer %s}\n",
        size, loadSeconds, resident, peak, restartSeconds, restartResident, restartPeak, Percentile(http, 0.5) / 1000,
        Percentile(http, 0.99) / 1000, Percentile(core, 0.5), Percentile(core, 0.99), scanUs / 1000, answer.c_str());
  }
}

// A whole database of about `mib` MiB of JSON text: players and finished matches.
std::string ImportTree(int mib) {
  const std::size_t size = static_cast<std::size_t>(mib) * 1024 * 1024;
  std::string text = "{\"Games\":{";
  text.reserve(size + 4096);
  char entry[512];
  for (int key = 1; text.size() < size / 2; ++key) {
    std::snprintf(entry, sizeof entry,
                  "%s\"%d\":{\"Datetime\":\"12/22/2026 11:04:05 PM\",\"gameColors\":\"blue,green,orange,pink,"
                  "purple,red,turquoise,yellow,blue,green,orange,pink,purple,red,turquoise,yellow,gray\","
                  "\"targetColors\":\"blue,green,orange,pink,purple,red,turquoise,yellow,blue\","
                  "\"state\":\"finish-True\",\"userOpenStar\":\"3\",\"userOtherStar\":%d}",
                  key == 1 ? "" : ",", key, key % 5);
    text += entry;
  }
  text += "},\"players\":{";
  for (int id = 0; text.size() < size; ++id) {
    std::snprintf(entry, sizeof entry, "%s\"%08x-0000-4000-8000-%012x\":{\"game\":%d,\"level\":%d,\"win\":%d}",
                  id == 0 ? "" : ",", id, id, id % 97, id % 30, id % 41);
    text += entry;
  }
  return text + "}}";
}

void Import(const Settings& settings) {
  const std::string body = ImportTree(settings.importMiB);
  const double bodyMiB = static_cast<double>(body.size()) / (1024.0 * 1024.0);
  TreedbServerProcess server({.extraArguments = ServerArguments(settings)});
  Connection reader(server.Port());
  for (int i = 0; i < 100; ++i) reader.Send(http::verb::get, "/Games/count.json", "");  // warm up
  const double before = ResidentMiB(server.Pid());
  Connection importer(server.Port());
  // Each import after the first replaces the one before: its old tree and rows go too.
  for (int round = 1; round <= settings.importRounds; ++round) {
    // Another client reads all along; its longest wait is what the import cost everyone else.
    std::atomic<bool> importing{true};
    std::vector<double> waits;
    std::thread reading([&] {
      while (importing) {
        const auto start = Clock::now();
        reader.Send(http::verb::get, "/Games/count.json", "");
        waits.push_back(Micros(Clock::now() - start));
      }
    });
    const auto start = Clock::now();
    const unsigned status = importer.Send(http::verb::put, "/.json?print=silent", body, server.OperatorToken());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    importing = false;
    reading.join();
    const double peak = StatusMiB(server.Pid(), "VmHWM:");  // the peak resident memory so far
    const double after = ResidentMiB(server.Pid());
    std::printf(
        "import %d: %.1f MiB body answered %u (%zu bytes) in %.2f s; server resident %.0f MiB before, peak %.0f MiB "
        "(%.2fx the body above before), %.0f MiB after; another client's reads: %zu, p50 %.2f ms, longest %.0f "
        "ms\n",
        round, bodyMiB, status, importer.LastBody().size(), seconds, before, peak, (peak - before) / bodyMiB, after,
        waits.size(), Percentile(waits, 0.5) / 1000, Percentile(waits, 1.0) / 1000);
  }
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
      return argv[++i];
    };
    if (option == "--writers")
      settings.writers = std::stoi(next());
    else if (option == "--seconds")
      settings.seconds = std::stod(next());
    else if (option == "--subscriptions")
      settings.subscriptions = std::stoi(next());
    else if (option == "--subscribers")
      settings.subscribers = std::stoi(next());
    else if (option == "--events")
      settings.events = std::stoi(next());
    else if (option == "--sync")
      settings.sync = next();
    else if (option == "--rounds")
      settings.rounds = std::stoi(next());
    else if (option == "--last-client-core")
      settings.lastClientCore = std::stoi(next());
    else if (option == "--client-threads")
      settings.clientThreads = std::max(1, std::stoi(next()));
    else if (option == "--redis-requests")
      settings.redisRequests = std::stoi(next());
    else if (option == "--import-mib")
      settings.importMiB = std::stoi(next());
    else if (option == "--import-rounds")
      settings.importRounds = std::max(1, std::stoi(next()));
    else if (option == "--sizes") {
      settings.sizes.clear();
      std::stringstream list(next());
      std::string size;
      while (std::getline(list, size, ',')) settings.sizes.push_back(std::stoi(size));
    } else if (option == "writes" || option == "subscriptions" || option == "latency" || option == "query" ||
               option == "side-by-side" || option == "import") {
      settings.parts.push_back(option);
    } else {
      throw std::runtime_error("unknown argument " + option + "; see the comment at the top of treedb_load.cpp");
    }
  }
  if (settings.parts.empty()) settings.parts = {"writes", "subscriptions", "latency", "query"};
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  RaiseDescriptorLimit();
  try {
    const Settings settings = Parse(argc, argv);
    for (const auto& part : settings.parts) {
      if (part == "writes") Writes(settings);
      if (part == "subscriptions") Subscriptions(settings);
      if (part == "latency") Latency(settings);
      if (part == "query") Query(settings);
      if (part == "side-by-side") SideBySide(settings);
      if (part == "import") Import(settings);
      std::fflush(stdout);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "treedb-load: %s\n", e.what());
    return 1;
  }
}
