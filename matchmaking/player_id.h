#pragma once
// Player ids: random 128-bit identifiers in their 36-character text form, 32 lower-case
// hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-".

#include <cstdint>
#include <string>

namespace matchmaking {

// The text form of the identifier made of `high` and `low`, marked as a random (version 4)
// identifier: six of the 128 bits are overwritten by the version and variant.
std::string FormatPlayerId(std::uint64_t high, std::uint64_t low);
// A new id drawn from the system's entropy; never from the engine's seedable generator, so that
// two phones (or two test drivers) given the same seed still get different ids.
std::string DrawPlayerId();

}  // namespace matchmaking
