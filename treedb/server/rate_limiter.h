#pragma once
// Requests per second per client address, as a token bucket holding one second's worth.

#include <chrono>
#include <string>
#include <unordered_map>

namespace treedb {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(double perSecond) : perSecond_(perSecond) {}

  // True when `address` may make one more request at `now`; counts it.
  bool Allow(const std::string& address, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point last;
  };
  double perSecond_;
  std::unordered_map<std::string, Bucket> buckets_;
  Clock::time_point lastSweep_{};
};

}  // namespace treedb
