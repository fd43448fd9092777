#pragma once
// The server's limits; each one reached is answered with its status code.

#include <chrono>
#include <cstddef>

namespace treedb {

struct Limits {
  std::size_t bodyBytes = 64 * 1024;                   // 413 beyond, for all but the operator
  std::size_t operatorBodyBytes = 256 * 1024 * 1024;   // 413 beyond, for the operator
  std::size_t headerBytes = 16 * 1024;                 // 431 beyond
  std::size_t maxConnections = 20000;                  // 503 beyond (event streams count)
  double requestsPerSecond = 100;                      // per client address; 429 beyond
  std::chrono::seconds idleTimeout{60};                // a keep-alive connection without a request
  std::chrono::seconds requestTimeout{15};             // to send the rest of a started request
  std::size_t streamBacklogBytes = 256 * 1024;         // unsent events, after the first, before a stream is dropped
  std::size_t streamMemoryBytes = 128 * 1024 * 1024;   // all streams' unsent events, shared ones counted once
  std::chrono::milliseconds keepAliveInterval{30000};  // between keep-alive events
};

}  // namespace treedb
