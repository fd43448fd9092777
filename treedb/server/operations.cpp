/*
 * Recognises the operator's endpoints and builds the metrics and health answers. MetricsReply
 * collects the service's current numbers into a Snapshot and renders it before returning, while
 * CheckHealth hands the store a callback and the reply is made when that callback runs.
 */
#include "treedb/server/operations.h"

#include "treedb/server/log.h"

namespace treedb {

// The path must match exactly: "/metrics?x=1" is Metrics, but "/metrics/" and a HEAD request are
// None. Without a '?', find gives npos and substr keeps the whole target.
Endpoint EndpointOf(std::string_view method, std::string_view target) {
  if (method != "GET") return Endpoint::None;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/metrics") return Endpoint::Metrics;
  if (path == "/healthz") return Endpoint::Health;
  if (path == "/backup") return Endpoint::Backup;
  return Endpoint::None;
}

Reply MetricsReply(ServerContext& context) {
  Snapshot snapshot;
  snapshot.connections = context.OpenConnections();
  snapshot.streams = context.service.StreamCount();
  snapshot.storeBytes = context.service.StoreInUse().SizeBytes();
  if (const auto backlog = context.service.StoreInUse().Backlog()) {
    snapshot.journalUnapplied = backlog->records;
    snapshot.journalFailing = backlog->failing;
  }
  snapshot.suppressedLogLines = SuppressedLogLines();
  snapshot.counts = SampleNodeCounts(
      context.nodeCounts, [&](const Path& node, const Query& query) { return context.service.Count(node, query); });
  Reply reply;
  reply.body = context.metrics.Render(snapshot);
  reply.contentType = "text/plain; version=0.0.4; charset=utf-8";
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

void CheckHealth(ServerContext& context, std::function<void(Reply)> done) {
  // The callback owns `done`, so it stays usable should the store answer after CheckHealth has
  // returned. An empty problem text means healthy.
  const auto answer = [done = std::move(done)](const std::string& problem) {
    Reply reply;
    reply.headers.emplace_back("Cache-Control", "no-store");
    if (problem.empty()) {
      reply.body = R"({"status":"ok"})";
    } else {
      // The reason goes to the log, not to whoever asks.
      Log(LogLevel::Error, "store_error", {{"operation", "health"}, {"message", problem}});
      reply.status = 503;
      reply.body = R"({"status":"unavailable"})";
    }
    done(std::move(reply));
  };
  context.service.StoreInUse().CheckHealth(answer);
}

}  // namespace treedb
