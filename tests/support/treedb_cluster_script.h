#pragma once
// Runs scripts/treedb-cluster for a test or a benchmark: three etcd members, front ends and
// nginx in a temporary folder, on a base port nothing else uses (below the range the system
// hands out for outgoing connections). The destructor stops it all.
//
//   tests::TreedbClusterScript cluster;       // throws std::runtime_error if it cannot start
//   std::string url = cluster.Url();          // nginx: "http://127.0.0.1:PORT"

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace tests {

struct TreedbClusterOptions {
  int frontEnds = 3;
  int ratePerClient = 100;  // nginx's requests per second per client address
  std::string cores{};      // run everything under `taskset -c CORES` ("0,1"); empty: any core
};

class TreedbClusterScript {
 public:
  explicit TreedbClusterScript(TreedbClusterOptions options = {});
  ~TreedbClusterScript();
  TreedbClusterScript(const TreedbClusterScript&) = delete;
  TreedbClusterScript& operator=(const TreedbClusterScript&) = delete;

  const std::string& Url() const { return url_; }
  unsigned short Port() const { return port_; }  // nginx's
  const std::string& Token() const { return token_; }
  std::string EtcdEndpoint(int member) const { return "127.0.0.1:" + std::to_string(port_ + 1 + member); }
  // The ports the front ends listen on, in order.
  std::vector<unsigned short> FrontEndPorts() const;
  // Process ids the script started of one kind ("etcd", "frontend", "nginx"), in order.
  std::vector<int> Pids(const std::string& kind) const;
  // The etcd member that leads now, or -1.
  int Leader() const;

 private:
  testing_support::TempDir dir_;
  unsigned short port_ = 0;
  std::unique_ptr<testing_support::ChildProcess> script_;
  std::string url_;
  std::string token_;
  int frontEnds_ = 0;
};

}  // namespace tests
