#pragma once
// What the connections of one server share: the database, the limits, the connection threads
// and the counts that the connection limit and the shutdown look at.
//
// Threads: the database (DatabaseService), the listener and the signal handling run on the
// main I/O thread (`io`). Each connection, and the event stream it may turn into, runs on one
// of the connection threads (`connectionContexts`); it hands every request to the main thread
// and gets the answer back on its own. So socket reads and writes, which dominate the cost of
// a small request over loopback, are spread over several cores while the tree and the storage
// stay on one thread and need no lock.

#include "treedb/server/address_counts.h"
#include "treedb/server/backups.h"
#include "treedb/server/cors.h"
#include "treedb/server/database_service.h"
#include "treedb/server/limits.h"
#include "treedb/server/metrics.h"
#include "treedb/server/node_counts.h"
#include "treedb/server/rate_limiter.h"
#include "treedb/server/static_files.h"
#include "treedb/server/stream_memory.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace treedb {

struct ServerContext {
  // `connectionLimit` is the cap on open connections that the descriptors allow
  // (EffectiveConnectionCap), at most limits.maxConnections; nothing: limits.maxConnections.
  ServerContext(boost::asio::io_context& mainIo, DatabaseService& database, Limits serverLimits,
                std::optional<std::size_t> connectionLimit = std::nullopt)
      : io(mainIo),
        service(database),
        limits(serverLimits),
        connectionCap(connectionLimit.value_or(serverLimits.maxConnections)),
        addresses(serverLimits.maxConnectionsPerAddress),
        streamMemory(mainIo, serverLimits.streamMemoryBytes),
        rateLimiter(serverLimits.requestsPerSecond) {}

  boost::asio::io_context& io;
  DatabaseService& service;
  const Limits limits;
  const std::size_t connectionCap;
  AddressCounts addresses;
  StreamMemory streamMemory;  // what the event streams hold, and dropping the slowest
  std::vector<boost::asio::io_context*> connectionContexts;
  std::atomic<std::size_t> sessionCount{0};     // open HTTP connections
  std::atomic<std::size_t> streamCount{0};      // open event streams
  std::atomic<std::size_t> answersInFlight{0};  // requests handed to the database, not yet answered
  std::atomic<bool> stopping{false};
  // Folders served beside the database, the most specific prefix first; empty: none.
  std::vector<std::unique_ptr<StaticFiles>> staticFiles;
  CorsPolicy cors;  // set before the first connection, read by every connection thread

  // The folder that serves `target`, or none (the database answers).
  StaticFiles* StaticFilesFor(std::string_view target) const {
    for (const auto& files : staticFiles)
      if (files->Covers(target)) return files.get();
    return nullptr;
  }
  Metrics metrics;
  // Set before the first connection:
  std::vector<NodeCount> nodeCounts;  // the counts the rules declare for the metrics
  Backups* backups = nullptr;         // none: GET /backup is refused

  std::size_t OpenConnections() const { return sessionCount.load() + streamCount.load(); }

  // The connection thread for the next connection, in turn; main thread only.
  boost::asio::io_context& NextConnectionContext() { return *connectionContexts[next_++ % connectionContexts.size()]; }

  // Counts one request from `address`; false when it is over the rate. Any thread.
  bool AllowRequest(const std::string& address) {
    std::lock_guard lock(rateMutex_);
    return rateLimiter.Allow(address);
  }

 private:
  RateLimiter rateLimiter;
  std::mutex rateMutex_;
  std::size_t next_ = 0;
};

}  // namespace treedb
