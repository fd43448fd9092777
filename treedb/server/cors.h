#pragma once
// Cross-origin answers for a site hosted on another origin than the database (--allow-origin).
// Without an allowed origin nothing here changes an answer: the game's own site is served on
// the database's origin and needs none of it.

#include "treedb/server/reply.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace treedb {

class CorsPolicy {
 public:
  // `origins` are exact origins ("https://play.example.org") or "*" for any.
  explicit CorsPolicy(std::vector<std::string> origins = {});

  bool Enabled() const { return !origins_.empty(); }

  // The header fields that let the page of `origin` read an answer (its tag included), or none
  // when that origin is not allowed.
  std::vector<std::pair<std::string, std::string>> AnswerHeaders(std::string_view origin) const;

  // The answer to a preflight (OPTIONS with Origin and Access-Control-Request-Method) from an
  // allowed origin: 204 allowing the database's methods and the asked-for header fields. Nothing
  // when the request is no preflight or the origin is not allowed, so it goes on as before.
  std::optional<Reply> Preflight(std::string_view method, std::string_view origin, std::string_view requestMethod,
                                 std::string_view requestHeaders) const;

 private:
  bool Allows(std::string_view origin) const;

  std::vector<std::string> origins_;
};

}  // namespace treedb
