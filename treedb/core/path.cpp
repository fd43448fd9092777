/*
 * Converts between path text and lists of keys, and compares or combines such lists. An empty list
 * is the root: ParsePath gives it for "" and "/", and FormatPath writes it as "/".
 */
#include "treedb/core/path.h"

#include "treedb/core/key.h"
#include "treedb/core/value.h"

#include <algorithm>

namespace treedb {

Path ParsePath(std::string_view text) {
  Path path;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view key = text.substr(start, end - start);
    // Empty pieces are skipped, so "/Games//7/" gives the keys Games and 7.
    if (!key.empty()) {
      if (auto problem = KeyProblem(key)) throw InvalidInput("bad path: " + *problem);
      path.emplace_back(key);
      if (path.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
    }
    start = end + 1;
  }
  return path;
}

std::string FormatPath(const Path& path) {
  if (path.empty()) return "/";
  std::string text;
  for (const auto& key : path) {
    text += '/';
    text += key;
  }
  return text;
}

bool IsPrefix(const Path& prefix, const Path& path) {
  // The size test comes first because std::equal reads as many keys from path as prefix has.
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

Path Relative(const Path& prefix, const Path& path) {
  // Needs a prefix no longer than path; the keys themselves are not compared.
  return Path(path.begin() + static_cast<long>(prefix.size()), path.end());
}

Path Join(const Path& base, const Path& tail) {
  Path joined = base;
  joined.insert(joined.end(), tail.begin(), tail.end());
  return joined;
}

}  // namespace treedb
