#pragma once
// The time limits of a connection thread's connections, kept without a timer per connection.
//
// Arming and cancelling a timer for every read and write of every request costs more than the
// small request itself; a limit of seconds needs no such precision. So a connection only writes
// down when its current wait must end, and one timer per connection thread looks over them
// four times a second, expiring those whose time has passed. A limit is thus kept to within a
// quarter of a second.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace treedb {

// What the sweep watches: a deadline (none: time_point::max()) and what happens when it passes.
class Deadlined {
 public:
  virtual ~Deadlined() = default;
  // Called on the watched object's thread once its deadline has passed; the deadline is cleared
  // first.
  virtual void Expire() = 0;

  void ExpireAfter(std::chrono::steady_clock::duration limit) { deadline_ = std::chrono::steady_clock::now() + limit; }
  void ExpireNever() { deadline_ = std::chrono::steady_clock::time_point::max(); }
  std::chrono::steady_clock::time_point Deadline() const { return deadline_; }

 private:
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

// One per event loop (an io_context service): every object watched on it runs its handlers on
// that loop's one thread, where the sweep runs too.
class DeadlineSweep : public boost::asio::io_context::service {
 public:
  static boost::asio::io_context::id id;
  static constexpr std::chrono::milliseconds kInterval{250};

  explicit DeadlineSweep(boost::asio::io_context& io);

  // Watches `watched` until it is gone; on the loop's thread.
  void Watch(std::weak_ptr<Deadlined> watched);

 private:
  void shutdown() override;
  void Arm();
  void Sweep();

  boost::asio::steady_timer timer_;
  std::vector<std::weak_ptr<Deadlined>> watched_;
  bool armed_ = false;
  bool shutDown_ = false;
};

}  // namespace treedb
