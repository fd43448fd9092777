#pragma once
// Writing a whole buffer to a file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace treedb {

// Writes all of `bytes` to `fd`, at offset `at` or else where the file stands, going on after
// short writes and interruptions. Returns 0, or the errno of the write that failed (ENOSPC for
// one that wrote nothing).
int WriteFully(int fd, std::string_view bytes, std::optional<std::uint64_t> at = std::nullopt);

}  // namespace treedb
