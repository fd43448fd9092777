/*
 * Runs etcd members as child processes and talks to them through their JSON gateway with a minimal
 * HTTP client. Ports and names are fixed for all members before the first launch, because each
 * member's command line lists every peer. Starting is split in two, Launch to fork and
 * WaitUntilServing to poll, so that a group can be launched together before anything waits for a
 * quorum. A member's pid is its running state: Launch sets it, and Kill reaps the process and puts
 * it back to -1.
 */
#include "tests/support/etcd_cluster.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tests {
namespace {

std::string PeerUrl(const testing_support::PortReservation& port) {
  return "http://127.0.0.1:" + std::to_string(port.number());
}

}  // namespace

std::string EtcdPost(const std::string& endpoint, const std::string& path, const std::string& body) {
  const std::size_t colon = endpoint.rfind(':');
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(std::stoi(endpoint.substr(colon + 1))));
  inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &address.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Bounds a blocking send or receive to two seconds, so a member that accepts but does not answer
  // cannot hold up a polling caller for long.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // HTTP/1.0 makes the server close the connection after its answer, so the loop below can read
    // to end of file without interpreting lengths or chunks.
    const std::string request = "POST " + path + " HTTP/1.0\r\nHost: " + endpoint +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  const std::size_t head = answer.find("\r\n\r\n");
  // In "HTTP/1.0 200 OK" the version takes positions 0 to 7, so " 200 " must start at 8. Any other
  // status, a cut-off header or no answer at all gives "".
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.find(" 200 ") != 8 || head == std::string::npos) return "";
  return answer.substr(head + 4);
}

EtcdCluster::EtcdCluster(int members) {
  // mkdtemp replaces the X's in place, so the string afterwards holds the real folder name; that
  // name also serves as the cluster token in Launch.
  std::string pattern = (std::filesystem::temp_directory_path() / "treedb-etcd-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  for (int i = 0; i < members; ++i) {
    Member member;
    member.name = "m" + std::to_string(i);
    member.clientPort = std::make_unique<testing_support::PortReservation>();
    member.peerPort = std::make_unique<testing_support::PortReservation>();
    members_.push_back(std::move(member));
  }
  // All members are launched before any is waited for: with three members, the first cannot serve
  // until a second is up to form a majority.
  for (int i = 0; i < members; ++i) Launch(i, true);
  for (int i = 0; i < members; ++i) WaitUntilServing(i);
}

EtcdCluster::~EtcdCluster() {
  for (int i = 0; i < Size(); ++i) Kill(i);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string EtcdCluster::Endpoint(int member) const {
  return "127.0.0.1:" + std::to_string(members_[member].clientPort->number());
}

std::string EtcdCluster::StoreArgument() const {
  std::string argument = "etcd:";
  for (int i = 0; i < Size(); ++i) argument += (i > 0 ? "," : "") + Endpoint(i);
  return argument;
}

bool EtcdCluster::Running(int member) const { return members_[member].pid > 0; }

// Forks one member and returns without waiting for it. `fresh` is true only for the first start,
// when the members form a new cluster; later starts rejoin with the data folder they left behind.
void EtcdCluster::Launch(int index, bool fresh) {
  Member& member = members_[index];
  std::string cluster;
  for (const auto& other : members_)
    cluster += (cluster.empty() ? "" : ",") + other.name + "=" + PeerUrl(*other.peerPort);
  const std::string client = "http://" + Endpoint(index);
  const std::filesystem::path dir = root_ / member.name;
  std::vector<std::string> arguments = {"/usr/bin/etcd",
                                        "--name",
                                        member.name,
                                        "--data-dir",
                                        dir.string(),
                                        "--listen-client-urls",
                                        client,
                                        "--advertise-client-urls",
                                        client,
                                        "--listen-peer-urls",
                                        PeerUrl(*member.peerPort),
                                        "--initial-advertise-peer-urls",
                                        PeerUrl(*member.peerPort),
                                        "--initial-cluster",
                                        cluster,
                                        "--initial-cluster-state",
                                        fresh ? "new" : "existing",
                                        "--initial-cluster-token",
                                        root_.filename().string(),
                                        "--heartbeat-interval",
                                        "50",
                                        "--election-timeout",
                                        "500",
                                        "--max-txn-ops",
                                        "16384",
                                        "--max-request-bytes",
                                        "33554432",
                                        "--logger",
                                        "zap",
                                        "--log-level",
                                        "warn"};
  const std::string log = (root_ / (member.name + ".log")).string();
  std::vector<char*> argv;
  // These pointers refer into `arguments`, which must not change or go away before execv. The list
  // is built ahead of the fork, so the child does not have to allocate for it.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no member outlives a test that crashed
    // Appending keeps the log of earlier runs when a member is restarted.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  member.pid = pid;
}

void EtcdCluster::WaitUntilServing(int member) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A member that has already exited will not start serving, so the loop ends early and reports
    // its log instead of using up the 20 seconds.
    if (waitpid(members_[member].pid, nullptr, WNOHANG) == members_[member].pid) break;
    // By default etcd answers a range read only after confirming it with a quorum, so a reply with
    // a header shows that the cluster has a leader, not merely that the port is open.
    if (EtcdPost(Endpoint(member), "/v3/kv/range", R"({"key":"AA=="})").find("header") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(root_ / (members_[member].name + ".log"));
  const std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  throw std::runtime_error("etcd " + members_[member].name + " did not start: " + message.substr(0, 4000));
}

void EtcdCluster::Kill(int member) {
  if (members_[member].pid <= 0) return;
  kill(members_[member].pid, SIGKILL);
  // Waiting here means the process is gone, with its ports and data folder released, before
  // Restart launches a successor on them.
  waitpid(members_[member].pid, nullptr, 0);
  members_[member].pid = -1;
}

// Waits for this one member, so enough others must be running to make a majority with it; from
// fewer, use StartStopped.
void EtcdCluster::Restart(int member) {
  Kill(member);
  Launch(member, false);
  WaitUntilServing(member);
}

void EtcdCluster::StartStopped() {
  // Remembers which members this call launched, so that the wait begins only after the last
  // launch.
  std::vector<int> started;
  for (int i = 0; i < Size(); ++i) {
    if (Running(i)) continue;
    Launch(i, false);
    started.push_back(i);
  }
  for (int i : started) WaitUntilServing(i);
}

int EtcdCluster::Leader() const {
  std::vector<std::string> running;
  std::vector<int> indexes;
  for (int i = 0; i < Size(); ++i) {
    if (!Running(i)) continue;
    running.push_back(Endpoint(i));
    indexes.push_back(i);
  }
  const int leader = EtcdLeader(running);
  // Translates a position among the running members back to a member number. With member 0
  // stopped, `running` holds members 1 and 2, so position 1 means member 2.
  return leader < 0 ? -1 : indexes[static_cast<std::size_t>(leader)];
}

// Asks each endpoint for its own id and for the id it believes leads, then looks for the endpoint
// whose id matches. When answers differ, as they can around an election, the last one naming a
// leader counts.
int EtcdLeader(const std::vector<std::string>& endpoints) {
  std::vector<std::string> ids(endpoints.size());
  std::string leader;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // Parsing without exceptions turns the "" of a failed post into a discarded value, which is
    // not an object, so that endpoint is skipped and its id stays empty.
    const auto status = nlohmann::json::parse(EtcdPost(endpoints[i], "/v3/maintenance/status", "{}"), nullptr, false);
    if (!status.is_object()) continue;
    ids[i] = status["header"].value("member_id", "");
    // The gateway writes 64-bit ids as JSON strings; "0" or a missing field means the member knows
    // no leader.
    if (status.value("leader", "") != "" && status.value("leader", "") != "0") leader = status.value("leader", "");
  }
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    // The empty check keeps an endpoint that did not answer from matching when no leader was
    // named.
    if (!ids[i].empty() && ids[i] == leader) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tests
