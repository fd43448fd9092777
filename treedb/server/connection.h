#pragma once
// What the connections of one server share: the database, the limits, and the list of open
// connections (for the connection limit and for closing them all at shutdown).

#include "treedb/server/database_service.h"
#include "treedb/server/limits.h"
#include "treedb/server/rate_limiter.h"

#include <boost/asio/io_context.hpp>

#include <unordered_set>

namespace treedb {

// An open connection that the server can close at shutdown.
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
  std::unordered_set<Connection*> connections;  // each registers itself for its lifetime
  bool stopping = false;
};

}  // namespace treedb
