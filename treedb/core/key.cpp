/*
 * Decides which byte strings may be keys and how keys sort. KeyProblem scans ASCII through a table
 * and hands bytes from 0x80 up to the UTF-8 check; IsValidKey merely asks whether it found a
 * problem. CompareKeys tries the cheap cases first and calls IntegerKey only for pairs they did
 * not settle. The functions share no changing state, and the order functions do not validate their
 * keys.
 */
#include "treedb/core/key.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace treedb {
namespace {

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when it is malformed
// (overlong forms, surrogates and code points above U+10FFFF are malformed).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t codePoint;
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes, so
  // none of them may lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the following bytes without a bounds check.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000)) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  if (codePoint > 0x10FFFF) return 0;
  return length;
}

// What a byte is in a key: most keys are ASCII and are checked by this table alone.
enum class ByteInKey : unsigned char { Allowed, Control, Refused, NotAscii };

constexpr std::array<ByteInKey, 0x100> kByteInKey = [] {
  // Value initialisation makes every entry Allowed, the enumerator with value 0, so the lines
  // below mark just the exceptions.
  std::array<ByteInKey, 0x100> table{};
  for (unsigned c = 0; c < 0x20; ++c) table[c] = ByteInKey::Control;
  table[0x7F] = ByteInKey::Control;
  for (const char c : {'.', '$', '#', '[', ']', '/'}) table[static_cast<unsigned char>(c)] = ByteInKey::Refused;
  for (unsigned c = 0x80; c < 0x100; ++c) table[c] = ByteInKey::NotAscii;
  return table;
}();

}  // namespace

std::optional<std::string> KeyProblem(std::string_view key) {
  if (key.empty()) return "empty key";
  if (key.size() > kMaxKeyBytes) return "key longer than 768 bytes";
  const auto at = [&key](std::size_t i) { return kByteInKey[static_cast<unsigned char>(key[i])]; };
  for (std::size_t i = 0; i < key.size();) {
    while (i < key.size() && at(i) == ByteInKey::Allowed) ++i;
    if (i == key.size()) break;
    const unsigned char c = static_cast<unsigned char>(key[i]);
    switch (at(i)) {
      case ByteInKey::Allowed:
        continue;
      case ByteInKey::Control:
        return "key contains a control character";
      case ByteInKey::Refused:
        return std::string("key contains '") + static_cast<char>(c) + "'";
      case ByteInKey::NotAscii:
        break;
    }
    const std::size_t length = Utf8SequenceLength(key, i);
    if (length == 0) return "key is not valid UTF-8";
    // Skips the whole sequence, so its continuation bytes are not looked up as if they began a
    // character.
    i += length;
  }
  return std::nullopt;
}

bool IsValidKey(std::string_view key) { return !KeyProblem(key).has_value(); }

std::optional<long> IntegerKey(std::string_view key) {
  // Eleven bytes is the length of "-2147483648", the longest key that can fit; the limit also
  // keeps the parse below well inside long long.
  if (key.empty() || key.size() > 11) return std::nullopt;
  std::string_view digits = key.front() == '-' ? key.substr(1) : key;
  // Refuses "-", "07" and "-0", so that a number has one spelling, while "0" itself passes.
  if (digits.empty() || (digits.front() == '0' && (digits.size() > 1 || key.front() == '-'))) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long number = 0;
  std::from_chars(key.data(), key.data() + key.size(), number);
  if (number < INT32_MIN || number > INT32_MAX) return std::nullopt;
  return static_cast<long>(number);
}

bool IsShortNaturalKey(std::string_view key) {
  if (key.empty() || key.size() > 9 || (key.front() == '0' && key.size() > 1)) return false;
  for (char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int CompareKeys(std::string_view a, std::string_view b) {
  const auto byBytes = [&] {
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  };
  // Player ids are 36 bytes and often start with a digit: no integer key.
  if (!MayBeIntegerKey(a) && !MayBeIntegerKey(b)) return byBytes();
  // The common case, match keys against match keys: shorter is smaller, then digit by digit.
  if (IsShortNaturalKey(a) && IsShortNaturalKey(b)) {
    // Without leading zeros, fewer digits mean a smaller number: "9" sorts before "10", which
    // bytes alone would reverse.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return byBytes();
  }
  const auto numberA = IntegerKey(a);
  const auto numberB = IntegerKey(b);
  if (numberA && numberB) return *numberA < *numberB ? -1 : (*numberA > *numberB ? 1 : 0);
  // Exactly one key is an integer from here to the next line, and it goes first: "2" sorts before
  // "1a", although its bytes are larger.
  if (numberA) return -1;
  if (numberB) return 1;
  return byBytes();
}

bool RowKeyBefore(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int c = a.compare(0, common, b.substr(0, common));
  if (c != 0 || a.size() == b.size()) return c < 0;
  return a.size() < b.size() ? '/' < b[common] : a[common] < '/';
}

}  // namespace treedb
