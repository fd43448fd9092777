#pragma once
// The one random-integer operation every draw uses. Seedable, so a test or a bot can replay
// the same board.

#include <cstdint>
#include <random>

namespace platform {

class Random {
 public:
  Random();  // seeded from the system's entropy
  explicit Random(std::uint64_t seed) : generator_(seed) {}
  void Seed(std::uint64_t seed) { generator_.seed(seed); }

  // A uniformly distributed integer from `min` (included) to `max` (excluded); `min` when
  // `max` is not greater than `min`.
  int Range(int min, int max);

 private:
  std::mt19937_64 generator_;
};

}  // namespace platform
