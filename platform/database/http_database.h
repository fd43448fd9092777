#pragma once
// HttpDatabase: the database client over the network, speaking the database's HTTP protocol
// (GET, PUT, conditional PUT with If-Match, server-sent event streams) through HttpTransport.
// Failed reads and dropped writes are logged as warnings, with the path and the reason.

#include <memory>
#include <string>
#include <vector>

#include "platform/database/database_client.h"
#include "platform/database/http_transport.h"
#include "platform/engine/log.h"
#include "platform/engine/main_thread_queue.h"

namespace platform {

class HttpDatabase : public DatabaseClient {
 public:
  // `address` is "http://host:port" or "https://host[:port]", optionally with a path prefix.
  // Throws std::invalid_argument for anything else. Connects lazily, at the first request.
  HttpDatabase(const std::string& address, MainThreadQueue& mainThread, Log& log, HttpTimings timings = {});
  ~HttpDatabase() override;

  // The URL of a path with a query, as this client sends it.
  std::string Url(const DatabasePath& path, const DatabaseQueryShape& query = {}) const;

 protected:
  void Read(const DatabasePath& path, const DatabaseQueryShape& query, ReadDone done) override;
  void Write(const DatabasePath& path, DatabaseJson value) override;
  void Subscribe(const DatabasePath& path, ChangeReport report) override;
  void Transact(const DatabasePath& path, UpdateFunction update, TransactDone done) override;

 private:
  struct Transaction;
  // The headers every write carries: the device's secret, when there is one.
  std::vector<std::string> WriteHeaders() const;
  // Main thread: asks the update for the value to put over `current` (whose tag is `tag`).
  void TransactStep(std::shared_ptr<Transaction> transaction, DatabaseResult current, std::string tag);

  std::string base_;
  MainThreadQueue& mainThread_;
  Log& log_;
  // Lets work posted to the main thread see that this client is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last, so that the network thread stops before anything it uses goes.
  std::unique_ptr<HttpTransport> transport_;
};

}  // namespace platform
