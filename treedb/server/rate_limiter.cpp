/*
 * Limits request rates with one token bucket per address, refilled from the elapsed time whenever
 * that address asks again. Calls change the shared map without a lock, so calls on one limiter
 * must not overlap.
 */
#include "treedb/server/rate_limiter.h"

#include <algorithm>

namespace treedb {

bool RateLimiter::Allow(const std::string& address, Clock::time_point now) {
  // Full buckets carry no information; dropping them now and then keeps the map small.
  if (now - lastSweep_ > std::chrono::seconds(10)) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      const double seconds = std::chrono::duration<double>(now - it->second.last).count();
      it = it->second.tokens + seconds * perSecond_ >= perSecond_ ? buckets_.erase(it) : std::next(it);
    }
    lastSweep_ = now;
  }
  auto [it, inserted] = buckets_.try_emplace(address, Bucket{perSecond_, now});
  Bucket& bucket = it->second;
  if (!inserted) {
    const double seconds = std::chrono::duration<double>(now - bucket.last).count();
    // At 5 per second, 0.5 tokens and 0.2 s since the last call give 1.5: the request passes and
    // leaves 0.5.
    bucket.tokens = std::min(perSecond_, bucket.tokens + seconds * perSecond_);
    bucket.last = now;
  }
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace treedb
