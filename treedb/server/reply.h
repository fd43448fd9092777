#pragma once
// What the server answers to one request, and the one way an error is answered.

#include <string>

namespace treedb {

struct Reply {
  unsigned status = 200;
  std::string body;    // JSON text
  std::string etag;    // the tag without quotes, or empty for none
  std::string allow;   // the Allow header of a 405, or empty
  bool close = false;  // close the connection after this answer
};

// The answer to every failure: the status and {"error": message}.
Reply ErrorReply(unsigned status, const std::string& message, bool close = false);

}  // namespace treedb
