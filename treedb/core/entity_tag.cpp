#include "treedb/core/entity_tag.h"

#include <cstdint>
#include <string_view>

namespace treedb {

namespace {

std::uint64_t Fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string ComputeTag(const Value& value) { return TagOfText(value.dump()); }

std::string TagOfText(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = Fnv1a(json);
  std::string tag(16, '0');
  for (int i = 15; i >= 0; --i) {
    tag[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
    hash >>= 4;
  }
  return tag;
}

}  // namespace treedb
