#include "race/star_rating.h"

namespace race {

std::int32_t StarRating(std::int32_t games, std::int32_t wins) {
  if (games == 0) return 0;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(wins) * 5 / games);
}

}  // namespace race
