/*
 * Hashes JSON text with 64-bit FNV-1a and writes the result as hexadecimal digits. TagHasher
 * carries the hash from one write to the next, so it does not matter how a serializer splits the
 * text. ComputeTag and TagOfText therefore agree on the same bytes.
 */
#include "treedb/core/entity_tag.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace treedb {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;

std::uint64_t Fnv1a(std::uint64_t hash, std::string_view text) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string FormatTag(std::uint64_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag(16, '0');
  // Digits are filled from the right, lowest four bits first, so a small hash keeps its leading
  // zeros: 0x2f gives fourteen zeros and then "2f".
  for (int i = 15; i >= 0; --i) {
    tag[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return tag;
}

}  // namespace

TagHasher::TagHasher() : hash_(kFnvOffset) {}
void TagHasher::write_character(char c) { hash_ = Fnv1a(hash_, std::string_view(&c, 1)); }
void TagHasher::write_characters(const char* s, std::size_t length) { hash_ = Fnv1a(hash_, {s, length}); }
std::string TagHasher::Tag() const { return FormatTag(hash_); }

std::string ComputeTag(const Value& value) {
  // The same text as value.dump(), hashed as it is written.
  auto output = std::make_shared<TagHasher>();
  nlohmann::detail::serializer<Value>(output, ' ').dump(value, false, false, 0);
  return output->Tag();
}

std::string TagOfText(std::string_view json) { return FormatTag(Fnv1a(kFnvOffset, json)); }

}  // namespace treedb
