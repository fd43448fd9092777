#pragma once
// A blocking HTTP client for the operator tool: one keep-alive connection to a treedb server,
// every request carrying the operator token.

#include "treedb/core/path.h"
#include "treedb/core/value.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace treedb {

// The server could not be reached or answered something that is not HTTP; the message says
// which server and why.
class ConnectionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ServerAnswer {
  unsigned status = 0;
  std::string body;
  std::string etag;  // without quotes; empty when none
};

class OperatorClient {
 public:
  // `url` is "http://HOST:PORT" (a trailing '/' is allowed); throws ConnectionError for any
  // other form. Connects on the first request.
  OperatorClient(const std::string& url, std::string token);
  ~OperatorClient();

  // Sends METHOD /<path>.json?<parameters> with `body`; `ifMatch` adds If-Match. Throws
  // ConnectionError when the server cannot be reached.
  ServerAnswer Send(const std::string& method, const Path& path, const std::string& body = "",
                    const std::vector<std::pair<std::string, std::string>>& parameters = {},
                    const std::string& ifMatch = "");

  // Sends GET `target` (an endpoint such as "/backup") and, on 200, writes the body to `file`
  // as it arrives; any other answer is returned with its body and `file` is not touched. Throws
  // ConnectionError when the server cannot be reached or the answer breaks off.
  ServerAnswer Download(const std::string& target, const std::filesystem::path& file);

 private:
  struct Connection;
  Connection& Connect();
  std::string host_;
  std::string port_;
  std::string token_;
  std::unique_ptr<Connection> connection_;
};

// The request target of a path and query parameters, percent-encoded.
std::string EncodeTarget(const Path& path, const std::vector<std::pair<std::string, std::string>>& parameters);

}  // namespace treedb
