#pragma once
// Starts real etcd members for a test, all on loopback, each on kept ports with its own data
// folder under one temporary folder; the destructor kills them and removes the folder.
//
//   tests::EtcdCluster etcd(3);                 // throws std::runtime_error if it cannot start
//   std::string store = etcd.StoreArgument();   // "etcd:127.0.0.1:P1,127.0.0.1:P2,127.0.0.1:P3"
//
// Elections are quick (50 ms heartbeats, 500 ms election timeout) so that fault tests do not
// wait long for a new leader; transactions may hold up to 16,384 operations and 32 MiB.

#include "tests/support/port_reservation.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tests {

class EtcdCluster {
 public:
  explicit EtcdCluster(int members = 1);
  ~EtcdCluster();
  EtcdCluster(const EtcdCluster&) = delete;
  EtcdCluster& operator=(const EtcdCluster&) = delete;

  int Size() const { return static_cast<int>(members_.size()); }
  // "127.0.0.1:PORT" of member i's client address.
  std::string Endpoint(int member) const;
  // The --store argument of treedb-server for every member.
  std::string StoreArgument() const;

  // Kills member i with SIGKILL, as a crash would.
  void Kill(int member);
  // Starts member i again on its data folder and ports, and waits until it answers.
  void Restart(int member);
  // Starts every member that is not running, then waits until all answer (a majority must be
  // up before any answers, so members cannot be restarted one by one from none).
  void StartStopped();
  // The member that leads now, or -1 when none answers that it knows one.
  int Leader() const;
  // True when the member is running.
  bool Running(int member) const;

 private:
  struct Member {
    std::string name;
    std::unique_ptr<testing_support::PortReservation> clientPort;
    std::unique_ptr<testing_support::PortReservation> peerPort;
    int pid = -1;
  };
  void Launch(int member, bool fresh);
  void WaitUntilServing(int member) const;

  std::filesystem::path root_;
  std::vector<Member> members_;
};

// The index in `endpoints` of the member that leads now, or -1 when no member that answers
// names a leader among them.
int EtcdLeader(const std::vector<std::string>& endpoints);

// A POST of `body` to an etcd member's JSON gateway; the answer's body, or "" when it fails.
std::string EtcdPost(const std::string& endpoint, const std::string& path, const std::string& body);

}  // namespace tests
