#pragma once
// The files of one folder, served read-only beside the database on the same origin (the web
// build of the game, the operator console).
//
// A request is static when it is a GET or HEAD whose path does not end in ".json" and which
// does not ask for text/event-stream; every other request goes to the database unchanged.
// Nothing outside the folder is ever served: a path with a ".." segment (encoded or not), a
// backslash, a NUL, or one that leads through a symbolic link out of the folder is 404. A folder
// is never listed: its index.html is served, or 404.

#include "treedb/server/reply.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace treedb {

// The parts of a request that a static answer depends on.
struct StaticRequest {
  std::string target;          // "/index.html?v=2", as sent
  std::string acceptEncoding;  // the Accept-Encoding header, or empty
  std::string ifNoneMatch;     // the If-None-Match header, or empty
};

// Whether a request belongs to the static files rather than to the database (see above).
bool IsStaticRequest(std::string_view method, std::string_view target, std::string_view accept);

// The media type of a file by its name's ending; application/octet-stream when unknown.
std::string_view ContentTypeOf(const std::filesystem::path& file);

class StaticFiles {
 public:
  // Serves `root` at the URL path `prefix` (which starts and ends with '/'), adding `headers`
  // to every answer (a Content-Security-Policy, say). Throws std::runtime_error when `root` is
  // not a folder.
  StaticFiles(const std::filesystem::path& root, std::string prefix = "/",
              std::vector<std::pair<std::string, std::string>> headers = {});

  // Whether `target`'s path lies under this prefix (a prefix "/console/" also takes
  // "/console", to redirect it).
  bool Covers(std::string_view target) const;

  // The answer to a GET (the session leaves out the body for a HEAD): 200 with the file (gzip when the client accepts it and it makes the file
  // smaller), 304 when If-None-Match names the current tag, 301 from a folder's name to the
  // folder with a slash, 404 for anything else. Safe to call from several threads.
  Reply Serve(const StaticRequest& request);

 private:
  // One file as last read, with its tag and its gzip form when that is smaller.
  struct Entry {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    std::string content;
    std::string tag;                     // of the content, without quotes
    std::optional<std::string> gzipped;  // smaller than `content`, or nothing
  };

  Reply Answer(const StaticRequest& request);
  // The file a decoded, checked path names inside the root, or nothing (404).
  std::optional<std::filesystem::path> Resolve(std::string_view urlPath, bool& isFolder) const;
  // The file's entry, read (and compressed) again when it changed on disk.
  std::shared_ptr<const Entry> Load(const std::filesystem::path& file);

  std::filesystem::path root_;  // canonical
  std::string prefix_;
  std::vector<std::pair<std::string, std::string>> headers_;

  std::mutex mutex_;  // guards the cache below
  std::unordered_map<std::string, std::shared_ptr<const Entry>> cache_;
  std::size_t cachedBytes_ = 0;
};

}  // namespace treedb
