#pragma once
// What the connections of one server share: the database, the limits, the open HTTP
// connections (for the connection limit and for closing them at shutdown) and the threads that
// write event streams.
//
// The database and every HttpSession run on the main I/O thread (`io`). Event streams run on
// their own threads (`streamContexts`), so that sending one change to a thousand subscribers
// is spread over several cores instead of holding up the next request.

#include "treedb/server/database_service.h"
#include "treedb/server/limits.h"
#include "treedb/server/rate_limiter.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <unordered_set>
#include <vector>

namespace treedb {

// An open HTTP connection that the server can close at shutdown.
class Connection {
public:
  virtual ~Connection() = default;
  // Closes the connection, or, when an answer is still being written, closes it right after.
  virtual void Close() = 0;
};

struct ServerContext {
  boost::asio::io_context& io;
  DatabaseService& service;
  Limits limits;
  RateLimiter rateLimiter;
  std::vector<boost::asio::io_context*> streamContexts{};
  std::unordered_set<Connection*> connections{};  // HTTP sessions; main thread only
  std::atomic<std::size_t> streamCount{0};       // open event streams, from any thread
  std::size_t nextStreamContext = 0;
  bool stopping = false;

  std::size_t OpenConnections() const { return connections.size() + streamCount.load(); }
  // The stream thread for the next event stream, in turn.
  boost::asio::io_context& NextStreamContext() {
    return *streamContexts[nextStreamContext++ % streamContexts.size()];
  }
};

}  // namespace treedb
