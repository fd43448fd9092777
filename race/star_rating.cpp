/*
 * Computes a star figure from match counters and picks the image at that index.
 */
#include "race/star_rating.h"

namespace race {

std::int32_t StarRating(std::int32_t games, std::int32_t wins) {
  // Avoids dividing by zero; 4 wins in 7 games give 20 / 7 = 2.
  if (games == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(wins) * 5 / games);
}

const platform::Sprite* StarImage(std::int32_t rating, const std::array<const platform::Sprite*, 6>& stars) {
  if (rating < 0 || rating > 5) return nullptr;
  return stars[static_cast<std::size_t>(rating)];
}

}  // namespace race
