#pragma once
// What the server answers to one request, and the one way an error is answered.

#include "treedb/core/value.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace treedb {

struct Reply {
  unsigned status = 200;
  std::string body;    // JSON text, or a static file's bytes
  std::string etag;    // the tag without quotes, or empty for none
  std::string allow;   // the Allow header of a 405, or empty
  bool close = false;  // close the connection after this answer
  // A text that lasts as long as the server (a literal, or a table's), so that no answer
  // copies it; empty for none.
  std::string_view contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further header fields
  bool headOnly = false;                                     // HEAD: the body's length, not the body
};

// JSON text of a value; text that is not valid UTF-8 is replaced rather than refused.
std::string DumpJson(const Value& value);

// An answer with a JSON body and its entity tag.
Reply JsonReply(unsigned status, const Value& value, std::string etag);

// The answer to every failure: the status and {"error": message}.
Reply ErrorReply(unsigned status, const std::string& message, bool close = false);

}  // namespace treedb
