#pragma once
// Starts a real treedb-server for a test: a free port, a fresh data folder, the project's rules
// and seed, a generated operator token and a high request-rate limit. The destructor stops the
// server and removes the folder.
//
//   tests::TreedbServerProcess server;           // throws std::runtime_error if it cannot start
//   std::string url = server.Url();              // "http://127.0.0.1:41234"
//
// Link the target `treedb_server_process` to use it.

#include <filesystem>
#include <string>
#include <vector>

namespace tests {

struct TreedbServerOptions {
  std::filesystem::path rules{};              // default: content/db/rules.json; empty path: none
  std::filesystem::path seed{};               // default: content/db/seed.json; empty path: none
  std::vector<std::string> extraArguments{};  // more options for the server, e.g. {"--rate-limit", "5"}
  bool useDefaults = true;                    // false: take `rules` and `seed` as given
  int startSeconds = 10;                      // how long to wait for the server to listen
  // The --store argument; empty: SQLite in the data folder, or, when $TREEDB_TEST_STORE is
  // "etcd", a single etcd member that every server of this test process shares.
  std::string store{};
  std::string storePrefix{};     // --store-prefix; empty: one of this server's own
  unsigned descriptorLimit = 0;  // the server's RLIMIT_NOFILE (soft and hard); 0 inherits
};

class TreedbServerProcess {
 public:
  // Starts the server and waits for its "listening" line; throws std::runtime_error with the
  // server's own message when it exits or stays silent for `startSeconds`.
  explicit TreedbServerProcess(TreedbServerOptions options = {});
  ~TreedbServerProcess();
  TreedbServerProcess(const TreedbServerProcess&) = delete;
  TreedbServerProcess& operator=(const TreedbServerProcess&) = delete;

  // "http://127.0.0.1:PORT" of the running server.
  std::string Url() const;
  unsigned short Port() const { return port_; }
  // The operator token the server accepts (as "Authorization: Bearer <token>").
  const std::string& OperatorToken() const { return token_; }
  const std::filesystem::path& DataDir() const { return dataDir_; }
  // "sqlite" or the --store argument in use.
  const std::string& Store() const { return store_; }
  // Everything the server wrote on stderr so far.
  std::string ServerLog() const;
  // The server's process id, or -1 when it is not running.
  int Pid() const { return pid_; }

  // Sends SIGTERM and waits for the exit; returns the exit status (-1 when killed by a signal).
  int Stop();
  // Kills the server with SIGKILL, as a crash would, and reaps it.
  void Kill();
  // Starts the server again on the same data folder (on a new free port).
  void Restart();
  // Stops the server and starts it again on the same data folder and port, so that clients
  // holding its address come back to it.
  void RestartOnSamePort();

 private:
  // Starts the server on `port`; 0 takes a free one.
  void Launch(unsigned short port);

  TreedbServerOptions options_;
  std::filesystem::path dataDir_;
  std::string token_;
  std::string store_;
  unsigned short port_ = 0;
  int pid_ = -1;
};

// The --store argument of the shared test etcd, started at the first call; "" unless
// $TREEDB_TEST_STORE is "etcd".
std::string SharedTestStore();

// Path of the built treedb-server.
std::filesystem::path TreedbServerBinary();

}  // namespace tests
