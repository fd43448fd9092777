/*
 * Builds a player id by drawing two 64-bit halves, fixing the version and variant bits and writing
 * them out as grouped hexadecimal text.
 */
#include "matchmaking/player_id.h"

#include <random>

namespace matchmaking {

std::string FormatPlayerId(std::uint64_t high, std::uint64_t low) {
  // Replaces bits 12 to 15, so the third group starts with 4; the next line makes the fourth start
  // with 8, 9, a or b.
  high = (high & ~0xF000ull) | 0x4000ull;                          // version 4
  low = (low & ~(0xC000000000000000ull)) | 0x8000000000000000ull;  // variant 10
  static const char* hex = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  // Writes only the lowest `digits` hex digits, so callers shift but need not mask.
  auto put = [&](std::uint64_t bits, int digits) {
    for (int i = digits - 1; i >= 0; --i) text.push_back(hex[(bits >> (4 * i)) & 15]);
  };
  put(high >> 32, 8);
  text.push_back('-');
  put(high >> 16, 4);
  text.push_back('-');
  put(high, 4);
  text.push_back('-');
  put(low >> 48, 4);
  text.push_back('-');
  put(low, 12);
  return text;
}

std::string DrawPlayerId() {
  std::random_device entropy;
  auto draw64 = [&entropy] { return (static_cast<std::uint64_t>(entropy()) << 32) | entropy(); };
  std::uint64_t high = draw64();
  return FormatPlayerId(high, draw64());
}

}  // namespace matchmaking
