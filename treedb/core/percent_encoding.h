#pragma once
// Percent-encoding of the keys and query parameters in a request target.

#include <string>
#include <string_view>

namespace treedb {

// `text` with every byte but the letters, digits, '-', '_' and '~' written as %XX (upper-case
// hex). '.' is encoded too, so the only bare '.' in a target is the one of its ".json" suffix.
std::string PercentEncode(std::string_view text);

}  // namespace treedb
