#pragma once
// The operator's endpoints beside the database, on paths that never end in ".json" and so
// never name a database path:
//
//   GET /metrics   the counters in Prometheus's text format; the operator token, or any request
//                  on the --metrics-bind listener
//   GET /healthz   200 {"status":"ok"} when the store answers, else 503; no token, no data
//   GET /backup    a consistent copy of the SQLite store (application/vnd.sqlite3); operator
//
// Metrics and health are answered on the database thread, where the counts and the store live.

#include "treedb/server/connection.h"
#include "treedb/server/reply.h"

#include <functional>
#include <string>
#include <string_view>

namespace treedb {

enum class Endpoint { None, Metrics, Health, Backup };

// The endpoint a request asks for; a query string is ignored. Endpoint::None for anything else.
Endpoint EndpointOf(std::string_view method, std::string_view target);

// The /metrics answer; on the database thread.
Reply MetricsReply(ServerContext& context);

// Asks the store whether it answers and gives `done` the /healthz answer; on the database
// thread, `done` called there too.
void CheckHealth(ServerContext& context, std::function<void(Reply)> done);

}  // namespace treedb
