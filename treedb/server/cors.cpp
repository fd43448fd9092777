#include "treedb/server/cors.h"

#include <algorithm>
#include <cctype>

namespace treedb {
namespace {

// A header-field list as a browser sends it: tokens separated by commas and blanks.
bool IsFieldList(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == ',' || c == ' '; });
}

}  // namespace

CorsPolicy::CorsPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {}

bool CorsPolicy::Allows(std::string_view origin) const {
  if (origin.empty()) return false;
  return std::any_of(origins_.begin(), origins_.end(),
                     [origin](const std::string& allowed) { return allowed == "*" || allowed == origin; });
}

std::vector<std::pair<std::string, std::string>> CorsPolicy::AnswerHeaders(std::string_view origin) const {
  if (!Allows(origin)) return {};
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Access-Control-Expose-Headers", "ETag"},
          {"Vary", "Origin"}};
}

std::optional<Reply> CorsPolicy::Preflight(std::string_view method, std::string_view origin,
                                           std::string_view requestMethod, std::string_view requestHeaders) const {
  if (method != "OPTIONS" || requestMethod.empty() || !Allows(origin)) return std::nullopt;
  // The session adds AnswerHeaders() to this answer as to every other.
  Reply reply;
  reply.status = 204;
  reply.contentType = {};
  reply.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, PUT, PATCH, DELETE");
  // The database checks every request on its own (rules, tokens, tags), so an allowed page may
  // send whatever fields it asks for; only a list that is not one is left out.
  if (!requestHeaders.empty() && IsFieldList(requestHeaders))
    reply.headers.emplace_back("Access-Control-Allow-Headers", std::string(requestHeaders));
  reply.headers.emplace_back("Access-Control-Max-Age", "600");
  return reply;
}

}  // namespace treedb
