// treedb-soak: a long run of many subscribers and a steady write rate against one treedb-server,
// watching the server's resident memory and every event each subscriber reads.
//
// Players' records are written by the operator at a fixed rate, each write raising one record's
// "level" by one; every record has the same number of subscribers, spread over several loopback
// source addresses (each address stays under the server's per-address cap). A subscriber checks
// that its record's levels arrive one after another: a level skipped is an event lost. At the end
// every subscriber must hold the last level written to its record.
// Usage: treedb-soak [--subscribers 10000] [--records 1000] [--rate 1000] [--seconds 600]
//        [--sample-seconds 30] [--sources 10] [--writers 8]

#include "bench/treedb/load_clients.h"
#include "tests/support/treedb_server_process.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace treedb_bench;
using tests::TreedbServerProcess;

struct Settings {
  int subscribers = 10000;
  int records = 1000;
  int rate = 1000;  // writes per second, all records together
  int seconds = 600;
  int sampleSeconds = 30;
  int sources = 10;
  int writers = 8;
};

int Number(const std::string& option, const char* text, int min) {
  int value = 0;
  try {
    value = std::stoi(text);
  } catch (const std::exception&) {
    throw std::runtime_error(option + " takes a number");
  }
  if (value < min) throw std::runtime_error(option + " takes a number from " + std::to_string(min));
  return value;
}

Settings Parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) throw std::runtime_error("unknown option or missing value: " + option);
    const char* value = argv[++i];
    if (option == "--subscribers")
      s.subscribers = Number(option, value, 1);
    else if (option == "--records")
      s.records = Number(option, value, 1);
    else if (option == "--rate")
      s.rate = Number(option, value, 1);
    else if (option == "--seconds")
      s.seconds = Number(option, value, 1);
    else if (option == "--sample-seconds")
      s.sampleSeconds = Number(option, value, 1);
    else if (option == "--sources")
      s.sources = Number(option, value, 1);
    else if (option == "--writers")
      s.writers = Number(option, value, 1);
    else
      throw std::runtime_error("unknown option " + option);
  }
  return s;
}

std::string PlayerId(int record) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", record, record);
  return id;
}

// What one subscriber has read of its record. Touched only by its client thread.
struct Reading {
  long level = -1;  // the last level read; -1 before the first event
  long events = 0;
  long lost = 0;     // levels skipped
  long resyncs = 0;  // whole-record events after the first (a reconnect would cause one)
};

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

int Run(const Settings& settings) {
  TreedbServerProcess server({.extraArguments = {"--max-connections", "100000"}, .startSeconds = 30});
  const std::string token = server.OperatorToken();
  {
    Connection seed(server.Port());
    for (int r = 0; r < settings.records; ++r) {
      const unsigned status =
          seed.Send(http::verb::put, "/players/" + PlayerId(r) + ".json", R"({"game":0,"win":0,"level":0})", token);
      if (status != 200) throw std::runtime_error("seeding a record answered " + std::to_string(status));
    }
  }

  // Subscribers over a few client threads, each with its own io_context.
  const int threadCount = 4;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (int t = 0; t < threadCount; ++t) contexts.push_back(std::make_unique<asio::io_context>());
  std::vector<Reading> readings(static_cast<std::size_t>(settings.subscribers));
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  std::atomic<int> opened{0};
  std::atomic<long> badEvents{0};
  const auto openStart = Clock::now();
  for (int i = 0; i < settings.subscribers; ++i) {
    const int record = i % settings.records;
    Reading& reading = readings[static_cast<std::size_t>(i)];
    const std::string source = "127.0.1." + std::to_string(1 + i % settings.sources);
    auto subscriber = std::make_shared<Subscriber>(
        *contexts[static_cast<std::size_t>(i % threadCount)], server.Port(),
        StreamRequest("/players/" + PlayerId(record) + ".json"),
        [&reading, &opened, &badEvents](const std::string& data, Clock::time_point) {
          nlohmann::json event = nlohmann::json::parse(data, nullptr, false);
          const std::string path = event.is_object() ? event.value("path", "") : "";
          long level = -1;
          if (path == "/" && event["data"].is_object())
            level = event["data"].value("level", -1L);
          else if (path == "/level" && event["data"].is_number_integer())
            level = event["data"].get<long>();
          if (level < 0) {
            ++badEvents;
            return;
          }
          if (path == "/") {
            if (reading.level < 0)
              ++opened;
            else
              ++reading.resyncs;
          } else if (level != reading.level + 1) {
            reading.lost += std::max(0L, level - reading.level - 1);
          }
          ++reading.events;
          reading.level = std::max(reading.level, level);
        },
        source);
    asio::post(*contexts[static_cast<std::size_t>(i % threadCount)], [subscriber] { subscriber->Start(); });
    subscribers.push_back(subscriber);
  }
  std::atomic<bool> stopClients{false};
  std::vector<std::thread> clientThreads;
  for (auto& context : contexts)
    clientThreads.emplace_back([&stopClients, io = context.get()] {
      auto guard = asio::make_work_guard(*io);
      while (!stopClients) io->run_for(std::chrono::milliseconds(100));
    });
  while (opened < settings.subscribers && Clock::now() - openStart < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("soak: %d of %d subscribers have their record, in %.1f s; server %.1f MiB; load %.1f\n", opened.load(),
              settings.subscribers, std::chrono::duration<double>(Clock::now() - openStart).count(),
              ResidentMiB(server.Pid()), LoadAverage());
  std::fflush(stdout);

  // Writers: each owns every writers-th record and keeps its share of the rate on a schedule.
  std::vector<long> written(static_cast<std::size_t>(settings.records), 0);
  std::atomic<long> writes{0}, refused{0};
  std::atomic<bool> stopWriters{false};
  std::vector<std::thread> writerThreads;
  const auto writeStart = Clock::now();
  for (int w = 0; w < settings.writers; ++w) {
    writerThreads.emplace_back([&, w] {
      Connection connection(server.Port());
      const auto interval = std::chrono::duration<double>(static_cast<double>(settings.writers) / settings.rate);
      auto next = Clock::now();
      std::vector<int> own;
      for (int r = w; r < settings.records; r += settings.writers) own.push_back(r);
      if (own.empty()) return;
      for (std::size_t n = 0; !stopWriters; ++n) {
        const int record = own[n % own.size()];
        long& level = written[static_cast<std::size_t>(record)];
        const unsigned status = connection.Send(http::verb::put, "/players/" + PlayerId(record) + "/level.json",
                                                std::to_string(level + 1), token);
        if (status == 200) {
          ++level;
          ++writes;
        } else {
          ++refused;
        }
        next += std::chrono::duration_cast<Clock::duration>(interval);
        std::this_thread::sleep_until(next);
      }
    });
  }

  std::printf("soak: seconds, server resident MiB, writes so far, load average\n");
  std::vector<double> samples;
  for (int t = 0; t <= settings.seconds; t += settings.sampleSeconds) {
    std::this_thread::sleep_until(writeStart + std::chrono::seconds(t));
    samples.push_back(ResidentMiB(server.Pid()));
    std::printf("  %4d  %7.1f  %8ld  %.1f\n", t, samples.back(), writes.load(), LoadAverage());
    std::fflush(stdout);
  }
  stopWriters = true;
  for (auto& thread : writerThreads) thread.join();
  const double writeSeconds = std::chrono::duration<double>(Clock::now() - writeStart).count();
  // The last events reach the subscribers.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stopClients = true;
  for (auto& thread : clientThreads) thread.join();

  long events = 0, lost = 0, resyncs = 0, behind = 0, failed = 0;
  for (int i = 0; i < settings.subscribers; ++i) {
    const Reading& reading = readings[static_cast<std::size_t>(i)];
    events += reading.events;
    lost += reading.lost;
    resyncs += reading.resyncs;
    if (reading.level != written[static_cast<std::size_t>(i % settings.records)]) ++behind;
    if (subscribers[static_cast<std::size_t>(i)]->failed) ++failed;
  }
  std::printf(
      "soak: %ld writes in %.0f s (%.0f/s, %ld refused); %ld events read by %d subscribers, %ld lost, %ld "
      "subscribers not at their record's last level, %ld streams ended, %ld whole-record resends, %ld unreadable "
      "events\n",
      writes.load(), writeSeconds, static_cast<double>(writes.load()) / writeSeconds, refused.load(), events,
      settings.subscribers, lost, behind, failed, resyncs, badEvents.load());
  // Flat after warm-up: the second half's samples against the first sample after the first minute.
  std::size_t warm = std::min(samples.size() - 1, static_cast<std::size_t>(60 / settings.sampleSeconds));
  double low = samples[warm], high = samples[warm];
  for (std::size_t i = warm; i < samples.size(); ++i) {
    low = std::min(low, samples[i]);
    high = std::max(high, samples[i]);
  }
  std::printf("soak: server memory after warm-up (%d s on) from %.1f to %.1f MiB, last %.1f MiB\n",
              static_cast<int>(warm) * settings.sampleSeconds, low, high, samples.back());
  return lost == 0 && behind == 0 && failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  RaiseDescriptorLimit();
  try {
    return Run(Parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "treedb-soak: %s\n", e.what());
    return 2;
  }
}
