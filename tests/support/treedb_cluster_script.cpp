/*
 * Starts scripts/treedb-cluster as a child process and learns about the running cluster from what
 * it leaves behind. The constructor picks ports, passes its settings through the environment and
 * blocks until the script prints its URL; that line is the signal that the files in the shared
 * folder can be read. The other methods read those files afresh on each call, or ask the etcd
 * members directly.
 */
#include "tests/support/treedb_cluster_script.h"

#include "tests/support/etcd_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace tests {
namespace {

// Seven ports in a row (nginx, three etcd clients, three etcd peers) that bind now.
unsigned short FreeBase() {
  std::random_device random;
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Bases run from 20000 to 29999, so the highest port tried is 30005.
    const auto base = static_cast<unsigned short>(20000 + random() % 10000);
    bool free = true;
    for (int i = 0; i < 7 && free; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<unsigned short>(base + i));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Binding is the whole test: the socket is closed again at once, leaving the port for the
      // script. One failure ends the inner loop, and the next attempt draws a new base.
      free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
    }
    if (free) return base;
  }
  throw std::runtime_error("no seven free ports in a row");
}

}  // namespace

TreedbClusterScript::TreedbClusterScript(TreedbClusterOptions options) : frontEnds_(options.frontEnds) {
  port_ = FreeBase();
  const std::string script = std::string(TINTARO_SOURCE_DIR) + "/scripts/treedb-cluster";
  std::vector<std::string> arguments = {"--front-ends", std::to_string(options.frontEnds)};
  std::string program = script;
  if (!options.cores.empty()) {
    program = "/usr/bin/taskset";
    // With cores "0-3" and two front ends the command becomes taskset -c 0-3 SCRIPT --front-ends
    // 2; the processes the script starts inherit that CPU set.
    arguments.insert(arguments.begin(), {"-c", options.cores, script});
  }
  script_ = std::make_unique<testing_support::ChildProcess>(
      program, arguments,
      std::map<std::string, std::string>{{"TREEDB_CLUSTER_DIR", dir_.path().string()},
                                         {"TREEDB_CLUSTER_PORT", std::to_string(port_)},
                                         {"TREEDB_CLUSTER_RATE", std::to_string(options.ratePerClient)},
                                         {"TINTARO_BUILD_DIR", TINTARO_BUILD_DIR}});
  const auto line = script_->ReadLine(std::chrono::seconds(90));
  if (!line || line->rfind("http://", 0) != 0) throw std::runtime_error("scripts/treedb-cluster did not start");
  url_ = *line;
  // Read only after the URL line has arrived; an absent file would leave the token empty.
  std::ifstream in(dir_.path() / "operator-token");
  std::getline(in, token_);
}

// SIGTERM can be handled by the script, unlike SIGKILL. Stop returns after the script has exited,
// so the folder outlasts it.
TreedbClusterScript::~TreedbClusterScript() { script_->Stop(SIGTERM); }

std::vector<unsigned short> TreedbClusterScript::FrontEndPorts() const {
  std::vector<unsigned short> ports;
  for (int i = 1; i <= frontEnds_; ++i) {
    std::ifstream in(dir_.path() / ("front-end-" + std::to_string(i)) / "stdout");
    std::string line;
    std::getline(in, line);
    // Takes the digits after the last colon, so a line ending in ":8123" gives 8123. A line
    // without a number there makes stoi throw.
    ports.push_back(static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1))));
  }
  return ports;
}

std::vector<int> TreedbClusterScript::Pids(const std::string& kind) const {
  std::ifstream in(dir_.path() / "pids");
  std::vector<int> pids;
  std::string what;
  int pid;
  // Reads pairs of a kind and a pid, and stops at the first pair that does not parse. A missing
  // file gives an empty list.
  while (in >> what >> pid) {
    if (what == kind) pids.push_back(pid);
  }
  return pids;
}

// The result is an index from 0 to 2 in this order, or -1 when no answering member names a leader
// among them.
int TreedbClusterScript::Leader() const { return EtcdLeader({EtcdEndpoint(0), EtcdEndpoint(1), EtcdEndpoint(2)}); }

}  // namespace tests
