#pragma once
// Keys: the names of children in the tree, and the order in which children are kept.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace treedb {

// Longest key, in bytes of UTF-8.
inline constexpr std::size_t kMaxKeyBytes = 768;

// True when `key` may name a child: 1 to 768 bytes of well-formed UTF-8 containing none of
// . $ # [ ] / and no ASCII control character.
bool IsValidKey(std::string_view key);

// Why `key` is not valid (a short English sentence), or nothing when it is.
std::optional<std::string> KeyProblem(std::string_view key);

// The number a key stands for when it is a canonical decimal 32-bit integer ("7", "-3", not
// "07", "+7", "-0" or "2147483648"); nothing otherwise.
std::optional<long> IntegerKey(std::string_view key);

// True for a key of one to nine digits without a leading zero: an integer key that always fits
// in 32 bits, such as a match key. Two such keys of one length are in key order when they are in
// byte order.
bool IsShortNaturalKey(std::string_view key);

// False for a key that cannot be an integer key: longer than 11 bytes, or starting with neither
// a digit nor '-'. Two such keys are in key order when they are in byte order.
inline bool MayBeIntegerKey(std::string_view key) {
  return !key.empty() && key.size() <= 11 && ((key.front() >= '0' && key.front() <= '9') || key.front() == '-');
}

// Key order: integer keys first, by number; then all other keys by their UTF-8 bytes.
// Returns <0, 0 or >0 as `a` sorts before, equal to or after `b`.
int CompareKeys(std::string_view a, std::string_view b);

// The order of the stored rows of two children of one node, which SQLite keeps by the bytes of
// their full path texts ("/Games/7/state"): as the keys' bytes, each key read as if it ended with
// the '/' that follows it in its rows' paths.
bool RowKeyBefore(std::string_view a, std::string_view b);

// The first eight bytes of `key` (at least eight long) as a number that orders as they do.
inline std::uint64_t FirstEightBytes(std::string_view key) {
  std::uint64_t word;
  std::memcpy(&word, key.data(), sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Key order as a comparator for ordered containers (transparent, so lookups take string_view).
struct KeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    // Most lookups (player ids, names) go by bytes; those are made here, without the call, and
    // keys that differ in their first eight bytes (ids of a map of millions still do) or, when
    // shorter, in their first byte, without a memcmp.
    if (!MayBeIntegerKey(a) && !MayBeIntegerKey(b)) {
      if (a.size() >= 8 && b.size() >= 8) {
        const std::uint64_t x = FirstEightBytes(a), y = FirstEightBytes(b);
        if (x != y) return x < y;
      } else if (!a.empty() && !b.empty() && a.front() != b.front()) {
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
      }
      return a < b;
    }
    return CompareKeys(a, b) < 0;
  }
};

}  // namespace treedb
