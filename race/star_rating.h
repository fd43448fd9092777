#pragma once
// The star rating: one figure from 0 to 5 that sums up a player's online record, and its image.

#include <array>
#include <cstdint>

namespace platform {
struct Sprite;
}

namespace race {

// wins × 5 / games, truncated toward zero; 0 when no game was played. Counters that the game
// keeps give 0 to 5; a win counter that ran ahead of the game counter gives more, which the
// star images leave unshown. Never overflows: the product is taken in 64 bits.
std::int32_t StarRating(std::int32_t games, std::int32_t wins);

// The image of `rating` among the six star images, star0 to star5; nullptr for a rating
// outside 0 to 5, whose image is left as it is.
const platform::Sprite* StarImage(std::int32_t rating, const std::array<const platform::Sprite*, 6>& stars);

}  // namespace race
