#include "treedb/server/reply.h"

namespace treedb {

std::string DumpJson(const Value& value) {
  // An integer's text is its digits either way, made quicker without the serialiser.
  if (value.is_number_integer()) return JsonText(value);
  // Messages and values may quote what a client sent; replacing bad UTF-8 keeps the text valid.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply JsonReply(unsigned status, const Value& value, std::string etag) {
  Reply reply;
  reply.status = status;
  reply.body = DumpJson(value);
  reply.etag = std::move(etag);
  return reply;
}

Reply ErrorReply(unsigned status, const std::string& message, bool close) {
  Reply reply;
  reply.status = status;
  reply.body = DumpJson(Value{{"error", message}});
  reply.close = close;
  return reply;
}

}  // namespace treedb
