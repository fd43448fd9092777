#pragma once
// The command line of treedb-server.

#include "treedb/server/limits.h"
#include "treedb/server/log.h"
#include "treedb/server/storage.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace treedb {

// A command line that cannot be used; the message says which option and why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which store keeps the tree (--store).
struct StoreChoice {
  enum class Kind { Sqlite, Etcd };
  Kind kind = Kind::Sqlite;
  std::vector<std::string> etcdEndpoints;  // "HOST:PORT" of the etcd members, for Etcd
  std::string prefix = "treedb";           // --store-prefix: the etcd keys of this database
};

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 8765;
  std::filesystem::path dataDir;  // required for the SQLite store
  StoreChoice store;
  std::optional<std::filesystem::path> rulesFile;  // none: only the operator may do anything
  std::optional<std::filesystem::path> seedFile;   // applied to an empty database only
  std::optional<std::filesystem::path> operatorTokenFile;
  std::optional<std::pair<std::string, unsigned short>> metricsAddress;  // --metrics-bind ADDRESS:PORT
  Storage::Sync sync = Storage::Sync::Normal;
  Limits limits;
  LogFormat logFormat = LogFormat::KeyValue;
  std::optional<std::filesystem::path> webRoot;     // static files served beside the database
  std::optional<std::filesystem::path> consoleDir;  // the operator console's files, at /console/
  std::vector<std::string> allowOrigins;            // origins given cross-origin answers
  bool help = false;
};

// Parses the arguments after the program name; throws UsageError.
ServerOptions ParseServerOptions(const std::vector<std::string>& arguments);

// The --help text.
std::string ServerUsage();

}  // namespace treedb
