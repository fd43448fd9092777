#pragma once
// The request target of the wire protocol: "/<keys>.json?<name>=<JSON>&...", percent-encoded.

#include "treedb/core/path.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace treedb {

struct Target {
  Path path;
  std::vector<std::pair<std::string, std::string>> parameters;  // decoded names and JSON texts
};

// Decodes a request target. Throws InvalidInput when it does not end in ".json" before the
// query, holds a bad percent escape or an empty key ("//a.json", "/a/.json"), or names a bad key
// or a path deeper than 32 keys.
Target ParseTarget(std::string_view target);

// Decodes %XX escapes (and '+' as a blank when `plusIsBlank`); throws InvalidInput on a bad
// escape.
std::string PercentDecode(std::string_view text, bool plusIsBlank);

}  // namespace treedb
