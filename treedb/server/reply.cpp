#include "treedb/server/reply.h"

#include "treedb/core/value.h"

namespace treedb {

Reply ErrorReply(unsigned status, const std::string& message, bool close) {
  Reply reply;
  reply.status = status;
  // Messages may quote what a client sent; replacing bad UTF-8 keeps the answer valid JSON.
  reply.body = Value{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  reply.close = close;
  return reply;
}

}  // namespace treedb
