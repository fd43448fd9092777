#include "platform/engine/random.h"

namespace platform {

Random::Random() : generator_(std::random_device{}()) {}

int Random::Range(int min, int max) {
  if (max <= min) return min;
  // Rejection sampling instead of std::uniform_int_distribution, whose results differ between
  // standard libraries: a seed must give the same board everywhere.
  std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
  std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
  std::uint64_t draw;
  do draw = generator_();
  while (draw >= limit);
  return static_cast<int>(min + static_cast<std::int64_t>(draw % span));
}

}  // namespace platform
