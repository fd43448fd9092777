#pragma once
// The server's counters and the Prometheus text format they are scraped in (GET /metrics).
//
// Counters are atomics, so connection threads count without a lock; the values that belong to
// the database thread (open subscriptions, store size, node counts) are read there and handed
// to Render as a Snapshot.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace treedb {

// Why a request or connection was turned away, for treedb_refused_requests_total.
enum class Refusal { Unauthorized, Forbidden, BodyTooLarge, HeaderTooLarge, Malformed, TooManyConnections, Count };

// The refusal a status code stands for, or Refusal::Count for an answer that refuses nothing.
// 429 is not among them: rate-limited requests have a counter of their own.
Refusal RefusalOfStatus(unsigned status);

// The name of a refusal as a label and log field ("unauthorized", "too_many_connections", ...).
std::string_view RefusalName(Refusal refusal);

// One line of a node count declared in the rules: treedb_<name>{<label>="<value>"} count.
struct CountSample {
  std::string name;   // metric name without the treedb_ prefix
  std::string help;   // its # HELP text
  std::string label;  // empty for a plain count
  std::string value;  // the label's value
  std::uint64_t count = 0;
};

// What the database thread knows at the time of a scrape.
struct Snapshot {
  std::size_t connections = 0;                    // open HTTP connections and event streams
  std::size_t streams = 0;                        // open event streams
  std::optional<std::uint64_t> storeBytes;        // none when the store cannot tell
  std::optional<std::uint64_t> journalUnapplied;  // none for a store without a journal
  bool journalFailing = false;
  std::uint64_t suppressedLogLines = 0;
  std::vector<CountSample> counts;
};

class Metrics {
 public:
  Metrics();

  // Counts an answered request; `method` as sent ("GET", ...). Any thread.
  void CountRequest(std::string_view method, unsigned status);
  // Counts a refusal that has no HTTP answer of its own to count (a connection over the limit).
  void CountRefusal(Refusal refusal);
  // Records how long a write took from its arrival to its answer.
  void ObserveWrite(std::chrono::steady_clock::duration took);
  // Event bytes waiting to be sent to subscribers; called with the change, plus or minus.
  void AddQueuedStreamBytes(std::int64_t delta) { queuedStreamBytes_ += delta; }
  // Counts an event stream dropped because its subscriber did not keep up.
  void CountDroppedStream() { ++droppedStreams_; }

  // Everything, in the Prometheus text exposition format (version 0.0.4).
  std::string Render(const Snapshot& snapshot) const;

  // Upper bounds of the write-duration histogram's buckets, in seconds.
  static constexpr std::array<double, 13> kWriteBuckets{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                        0.1,    0.25,  0.5,    1,     2.5,  5};

 private:
  static constexpr std::size_t kMethods = 7;  // GET HEAD PUT PATCH DELETE OPTIONS other
  static constexpr unsigned kFirstStatus = 100, kStatuses = 500;

  std::vector<std::atomic<std::uint64_t>> requests_;  // [method * kStatuses + status - 100]
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Refusal::Count)> refusals_{};
  std::atomic<std::uint64_t> rateLimited_{0};
  // The writes in each bucket that no lower bucket holds.
  std::array<std::atomic<std::uint64_t>, kWriteBuckets.size()> writeBuckets_{};
  std::atomic<std::uint64_t> writeCount_{0};
  std::atomic<std::uint64_t> writeMicroseconds_{0};
  std::atomic<std::int64_t> queuedStreamBytes_{0};
  std::atomic<std::uint64_t> droppedStreams_{0};
};

}  // namespace treedb
