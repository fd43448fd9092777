#pragma once
// The server's limits; each one reached is answered with its status code.

#include <chrono>
#include <cstddef>

namespace treedb {

struct Limits {
  std::size_t bodyBytes = 64 * 1024;                  // 413 beyond, for all but the operator
  std::size_t operatorBodyBytes = 256 * 1024 * 1024;  // 413 beyond, for the operator
  std::size_t headerBytes = 16 * 1024;                // 431 beyond
  std::size_t maxConnections = 20000;                 // 503 beyond (event streams count)
  // 503 beyond, from one client address. Generous: many phones share one carrier address.
  std::size_t maxConnectionsPerAddress = 2000;
  double requestsPerSecond = 100;                      // per client address; 429 beyond
  std::chrono::seconds firstRequestTimeout{10};        // a new connection to send its first header
  std::chrono::seconds idleTimeout{60};                // a keep-alive connection without a request
  std::chrono::seconds requestTimeout{15};             // to send the rest of a started request
  std::size_t streamBacklogBytes = 256 * 1024;         // unsent events, after the first, before a stream is dropped
  std::size_t streamMemoryBytes = 128 * 1024 * 1024;   // all streams' unsent events, shared ones counted once
  std::chrono::milliseconds keepAliveInterval{30000};  // between keep-alive events
};

// Descriptors kept free for the store, the listener and the threads' own needs, so that an
// accept never fails for want of one and a refusal can still be answered.
inline constexpr std::size_t kReservedDescriptors = 128;

// The connection cap the descriptor limit allows: `asked`, or fewer when `descriptors` minus
// the reserve is smaller (at least 1).
inline std::size_t EffectiveConnectionCap(std::size_t asked, std::size_t descriptors) {
  const std::size_t room = descriptors > kReservedDescriptors + 1 ? descriptors - kReservedDescriptors : 1;
  return asked < room ? asked : room;
}

}  // namespace treedb
