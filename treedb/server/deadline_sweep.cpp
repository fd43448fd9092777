#include "treedb/server/deadline_sweep.h"

namespace treedb {

boost::asio::io_context::id DeadlineSweep::id;

DeadlineSweep::DeadlineSweep(boost::asio::io_context& io) : service(io), timer_(io) {}

void DeadlineSweep::Watch(std::weak_ptr<Deadlined> watched) {
  watched_.push_back(std::move(watched));
  Arm();
}

void DeadlineSweep::shutdown() {
  shutDown_ = true;
  watched_.clear();
  boost::system::error_code ignored;
  timer_.cancel(ignored);
}

void DeadlineSweep::Arm() {
  // Only while there is something to watch: an idle loop is not woken four times a second.
  if (armed_ || shutDown_ || watched_.empty()) return;
  armed_ = true;
  timer_.expires_after(kInterval);
  timer_.async_wait([this](boost::system::error_code error) {
    armed_ = false;
    if (error || shutDown_) return;
    Sweep();
    Arm();
  });
}

void DeadlineSweep::Sweep() {
  const auto now = std::chrono::steady_clock::now();
  // Expiring one may end others (or start watching new ones), so the due are gathered first.
  std::vector<std::shared_ptr<Deadlined>> due;
  for (std::size_t i = 0; i < watched_.size();) {
    std::shared_ptr<Deadlined> live = watched_[i].lock();
    if (!live) {
      watched_[i] = std::move(watched_.back());
      watched_.pop_back();
      continue;
    }
    if (live->Deadline() <= now) due.push_back(std::move(live));
    ++i;
  }
  for (const auto& expired : due) {
    if (expired->Deadline() > now) continue;
    expired->ExpireNever();
    expired->Expire();
  }
}

}  // namespace treedb
