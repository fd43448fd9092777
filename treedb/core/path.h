#pragma once
// Paths: the keys from the root down to a node.

#include <string>
#include <string_view>
#include <vector>

namespace treedb {

// Deepest path, in keys, counting the keys inside a written value too.
inline constexpr std::size_t kMaxDepth = 32;

// A path from the root; the empty path is the root itself.
using Path = std::vector<std::string>;

// Parses keys joined by '/'; leading, trailing and doubled slashes are ignored, so "", "/" and
// "a//b/" are the root, the root and a/b. Throws InvalidInput naming the bad key when a key is
// invalid, or when the path is deeper than 32 keys.
Path ParsePath(std::string_view text);

// The path as keys joined by '/' with a leading '/'; the root is "/".
std::string FormatPath(const Path& path);

// True when `prefix` is `path` itself or one of its ancestors.
bool IsPrefix(const Path& prefix, const Path& path);

// `path` with its first prefix.size() keys removed; `prefix` must be a prefix of `path`.
Path Relative(const Path& prefix, const Path& path);

// `base` followed by the keys of `tail`.
Path Join(const Path& base, const Path& tail);

}  // namespace treedb
