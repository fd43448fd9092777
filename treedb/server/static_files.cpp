/*
 * Turns a URL path into a file under one root folder and answers with its bytes, from memory where
 * it can. Serve wraps Answer, which cuts the prefix off the target, has Resolve map the rest to a
 * canonical path, has Load fetch the entry, then picks status, coding and headers. Load alone
 * touches the shared cache and holds the mutex just for lookup and insertion. A cached entry is
 * not changed afterwards and is handed out as a shared_ptr, so a reply can go on using one that
 * the cache has dropped.
 */
#include "treedb/server/static_files.h"

#include "treedb/core/value.h"
#include "treedb/server/request_target.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace treedb {
namespace fs = std::filesystem;

namespace {

// A file larger than this is served from disk on every request, never compressed: the cache
// is for a site's shell, not for downloads.
constexpr std::uintmax_t kMaxCachedFile = 32 * 1024 * 1024;
// Counts plain and gzip bytes together. Load empties the whole cache when a new entry would pass
// this, rather than picking entries to evict.
constexpr std::size_t kMaxCachedBytes = 256 * 1024 * 1024;
// Below this, gzip's header and the extra round of decoding cost more than they save.
constexpr std::size_t kMinCompressedFile = 256;

// Extensions are stored in lower case with their dot, since FindMediaType lowers only the file's
// side. The views point at literals, so they can be returned without a copy. Formats that already
// carry their own compression are marked false.
struct MediaType {
  std::string_view extension;
  std::string_view type;
  bool compressible;
};

constexpr std::array kMediaTypes{
    MediaType{".html", "text/html; charset=utf-8", true},
    MediaType{".htm", "text/html; charset=utf-8", true},
    MediaType{".js", "text/javascript; charset=utf-8", true},
    MediaType{".mjs", "text/javascript; charset=utf-8", true},
    MediaType{".css", "text/css; charset=utf-8", true},
    MediaType{".txt", "text/plain; charset=utf-8", true},
    MediaType{".map", "application/json", true},
    MediaType{".webmanifest", "application/manifest+json", true},
    MediaType{".wasm", "application/wasm", true},
    MediaType{".svg", "image/svg+xml", true},
    MediaType{".xml", "application/xml", true},
    MediaType{".ttf", "font/ttf", true},
    MediaType{".otf", "font/otf", true},
    MediaType{".woff", "font/woff", false},
    MediaType{".woff2", "font/woff2", false},
    MediaType{".png", "image/png", false},
    MediaType{".jpg", "image/jpeg", false},
    MediaType{".jpeg", "image/jpeg", false},
    MediaType{".gif", "image/gif", false},
    MediaType{".webp", "image/webp", false},
    MediaType{".ico", "image/x-icon", true},
    MediaType{".wav", "audio/wav", true},
    MediaType{".ogg", "audio/ogg", false},
    MediaType{".mp3", "audio/mpeg", false},
    MediaType{".data", "application/octet-stream", true},
};

// Only the last ending counts: "app.wasm.gz" is looked up as ".gz", which is not in the table, so
// the result is null. A name without a dot, or one that is just ".html", has an empty extension
// and is unknown too.
const MediaType* FindMediaType(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& media : kMediaTypes)
    if (media.extension == extension) return &media;
  return nullptr;
}

std::string_view PathOf(std::string_view target) {
  // Without a query or fragment this is npos, and substr then keeps the whole target.
  const std::size_t end = target.find_first_of("?#");
  return target.substr(0, end);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char may hold for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether Accept-Encoding lets the answer be gzip: "gzip" or "*" listed without q=0.
bool AcceptsGzip(std::string_view header) {
  bool accepted = false;
  // Each round cuts one item off the front, and the last one leaves the header empty. For "br,
  // *;q=0, gzip;q=0.5", br is skipped, "*" sets accepted to false, and gzip then returns true
  // because "0.5" holds a digit other than 0.
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const std::size_t semicolon = item.find(';');
    const std::string coding = Lower(Trim(item.substr(0, semicolon)));
    if (coding != "gzip" && coding != "*") continue;
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      const std::string parameter = Lower(Trim(item.substr(semicolon + 1)));
      if (parameter.rfind("q=", 0) == 0) {
        const std::string q = parameter.substr(2);
        refused = q.find_first_not_of("0.") == std::string::npos;  // q=0, q=0.0, q=0.000
      }
    }
    // An explicit "gzip" decides over "*", whichever comes first.
    if (coding == "gzip") return !refused;
    accepted = !refused;
  }
  return accepted;
}

// Whether If-None-Match names `tag` (weak comparison, as the header asks) or is "*".
bool NoneMatchHits(std::string_view header, const std::string& tag) {
  while (!header.empty()) {
    // Splitting at commas suits the tags made here: they hold hex digits and perhaps "-gzip",
    // never a comma.
    const std::size_t comma = header.find(',');
    std::string_view item = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (item == "*") return true;
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"' && item.substr(1, item.size() - 2) == tag)
      return true;
  }
  return false;
}

std::string ContentTag(const std::string& content) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, as wide as the database's tags
  for (unsigned char c : content) {
    // Xor before multiply is what makes this FNV-1a; swapping the two would change every tag.
    // Empty content leaves the start value, so its tag is "cbf29ce484222325".
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, zero-padded so that tags have one length, and the closing NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::optional<std::string> ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // An empty file sets the fail bit on the string stream, not on the file stream, so it still
  // comes back as an empty string and not as a failure.
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

// The gzip form of `content` at the best compression: it is made once and served many times.
std::string Gzip(const std::string& content) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip cannot start");
  // deflateBound needs the initialised stream. With this much room a single Z_FINISH call can take
  // all the input, so there is no loop, and any result but Z_STREAM_END is an error.
  std::string out(deflateBound(&zs, static_cast<uLong>(content.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  zs.avail_in = static_cast<uInt>(content.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip failed");
  return out;
}

bool Inside(const fs::path& file, const fs::path& root) {
  // Compares whole path components, not characters: "/srv/website" is not inside "/srv/web",
  // though its text starts that way. Both paths must be canonical already; the root counts as
  // inside itself.
  const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return rootEnd == root.end();
}

Reply NotFound() { return ErrorReply(404, "not found"); }

}  // namespace

bool IsStaticRequest(std::string_view method, std::string_view target, std::string_view accept) {
  if (method != "GET" && method != "HEAD") return false;
  if (accept.find("text/event-stream") != std::string_view::npos) return false;
  // The query is cut off first, so "/app.js?from=a.json" is still static. The comparison is
  // case-sensitive.
  return !EndsWith(PathOf(target), ".json");
}

std::string_view ContentTypeOf(const fs::path& file) {
  const MediaType* media = FindMediaType(file);
  return media ? media->type : "application/octet-stream";
}

StaticFiles::StaticFiles(const fs::path& root, std::string prefix,
                         std::vector<std::pair<std::string, std::string>> headers)
    : prefix_(std::move(prefix)), headers_(std::move(headers)) {
  std::error_code error;
  // Resolve compares canonical files with this root component by component, so a root kept with a
  // link in it would match nothing.
  root_ = fs::canonical(root, error);
  if (error || !fs::is_directory(root_)) throw std::runtime_error("web root " + root.string() + " is not a folder");
  // The empty test must come first, as front() and back() are undefined on an empty string. Covers
  // and Answer both rely on the closing slash when they subtract 1 from the length.
  if (prefix_.empty() || prefix_.front() != '/' || prefix_.back() != '/')
    throw std::runtime_error("a static prefix starts and ends with '/': " + prefix_);
}

bool StaticFiles::Covers(std::string_view target) const {
  const std::string_view path = PathOf(target);
  // With "/console/", "/console/a" matches the first test and "/console" the second, while
  // "/consoles" matches neither.
  return path.substr(0, prefix_.size()) == prefix_ || path == std::string_view(prefix_).substr(0, prefix_.size() - 1);
}

std::optional<fs::path> StaticFiles::Resolve(std::string_view urlPath, bool& isFolder) const {
  isFolder = false;
  std::string decoded;
  try {
    // Decoding comes before the split, so an encoded dot or slash is judged like a plain one.
    decoded = PercentDecode(urlPath, false);
  } catch (const InvalidInput&) {
    return std::nullopt;
  }
  // A backslash is a separator to some clients and file systems, a NUL ends a name early.
  if (decoded.find('\\') != std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;
  fs::path relative;
  std::size_t start = 0;
  // Joining segment by segment keeps the path relative; appending text with a leading '/' would
  // replace root_ altogether. "/a//./b.txt" becomes "a/b.txt". A ".." is refused even where it
  // would stay inside the root.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") relative /= std::string(segment);
    start = end + 1;
  }
  std::error_code error;
  const fs::path file = fs::canonical(root_ / relative, error);
  // canonical() follows every link, so a link that leaves the root is caught here.
  if (error || !Inside(file, root_)) return std::nullopt;
  const auto status = fs::status(file, error);
  if (error) return std::nullopt;
  if (fs::is_directory(status)) {
    isFolder = true;
    return file;
  }
  // Pipes, sockets and devices are refused here, before anything tries to read them.
  if (!fs::is_regular_file(status)) return std::nullopt;
  return file;
}

std::shared_ptr<const StaticFiles::Entry> StaticFiles::Load(const fs::path& file) {
  std::error_code error;
  const auto modified = fs::last_write_time(file, error);
  // file_size resets the error code, so it is called only when the time was read; otherwise the
  // first failure could be lost.
  const auto size = error ? 0 : fs::file_size(file, error);
  if (error) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // The key is the canonical path from Resolve, so several links to one file share an entry.
    auto cached = cache_.find(file.string());
    if (cached != cache_.end() && cached->second->modified == modified && cached->second->size == size)
      return cached->second;
  }
  // Read and compress outside the lock: other threads keep serving what is cached.
  auto entry = std::make_shared<Entry>();
  // These were taken before the content is read. If the file is replaced in between, the older
  // stamp stays in the entry and the next request normally sees a mismatch and reads again.
  entry->modified = modified;
  entry->size = size;
  auto content = ReadWhole(file);
  if (!content) return nullptr;
  entry->content = std::move(*content);
  entry->tag = ContentTag(entry->content);
  const MediaType* media = FindMediaType(file);
  const bool cacheable = size <= kMaxCachedFile;
  if (cacheable && media && media->compressible && entry->content.size() >= kMinCompressedFile) {
    // A precompressed sibling ("app.wasm.gz") saves the work, when it is inside the root too.
    std::optional<std::string> gzipped;
    const fs::path sibling = fs::path(file.string() + ".gz");
    // The sibling must be at least as new as the file, so one left from an earlier build is passed
    // over. If it cannot be read, the content is compressed here instead.
    if (fs::exists(sibling, error) && fs::canonical(sibling, error) == sibling && !error &&
        fs::last_write_time(sibling, error) >= modified && !error) {
      gzipped = ReadWhole(sibling);
    }
    if (!gzipped) gzipped = Gzip(entry->content);
    // Answer takes the presence of gzipped to mean that it is smaller, so a form that gains
    // nothing is dropped.
    if (gzipped->size() < entry->content.size()) entry->gzipped = std::move(*gzipped);
  }
  if (!cacheable) return entry;
  std::lock_guard lock(mutex_);
  auto& slot = cache_[file.string()];
  // Another thread may have stored the same file meanwhile, or an outdated entry may be there. Its
  // bytes are taken off first so that they are not counted twice.
  if (slot) cachedBytes_ -= slot->content.size() + (slot->gzipped ? slot->gzipped->size() : 0);
  const std::size_t bytes = entry->content.size() + (entry->gzipped ? entry->gzipped->size() : 0);
  if (cachedBytes_ + bytes > kMaxCachedBytes) {
    cache_.clear();
    cachedBytes_ = 0;
  }
  // Looked up again rather than written through slot, which no longer refers to anything once the
  // cache has been cleared.
  cache_[file.string()] = entry;
  cachedBytes_ += bytes;
  return entry;
}

Reply StaticFiles::Serve(const StaticRequest& request) {
  Reply reply = Answer(request);
  reply.headers.insert(reply.headers.end(), headers_.begin(), headers_.end());
  return reply;
}

Reply StaticFiles::Answer(const StaticRequest& request) {
  std::string_view urlPath = PathOf(request.target);
  if (!Covers(urlPath)) return NotFound();
  // With the prefix "/console/", "/console/app.js" becomes "/app.js".
  urlPath.remove_prefix(std::min(urlPath.size(), prefix_.size() - 1));  // keeps the leading '/'
  bool isFolder = false;
  auto file = Resolve(urlPath, isFolder);
  if (!file) return NotFound();
  if (isFolder) {
    if (urlPath.empty() || urlPath.back() != '/') {
      // Relative links in the folder's page only work from its name with a slash. The
      // location is rebuilt from the checked path, never "//host" or a full address.
      Reply redirect;
      redirect.status = 301;
      // Skips all leading slashes, as the prefix already ends with one: under "/", "//docs?x=1"
      // gives "/docs/?x=1".
      const std::size_t name = std::min(urlPath.size(), urlPath.find_first_not_of('/'));
      std::string location = prefix_ + std::string(urlPath.substr(name)) + "/";
      const std::size_t query = request.target.find('?');
      if (query != std::string::npos) location += request.target.substr(query);
      redirect.headers.emplace_back("Location", location);
      redirect.contentType = "text/plain; charset=utf-8";
      return redirect;
    }
    bool indexIsFolder = false;
    const std::string index = std::string(urlPath) + "index.html";
    // The index goes through Resolve again, still percent-encoded, so that it is decoded once and
    // a link leading out of the root is refused here too.
    file = Resolve(index, indexIsFolder);
    if (!file || indexIsFolder) return NotFound();
  }
  const auto entry = Load(*file);
  if (!entry) return NotFound();

  const bool gzip = entry->gzipped && AcceptsGzip(request.acceptEncoding);
  Reply reply;
  // The type follows the resolved file's name, so a link is served as the type of its target.
  reply.contentType = ContentTypeOf(*file);
  // The compressed form is another representation and has a tag of its own.
  reply.etag = gzip ? entry->tag + "-gzip" : entry->tag;
  // Cached copies are checked against the tag every time, so a new build shows at once.
  reply.headers.emplace_back("Cache-Control", "no-cache");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Sent with the plain form too, so that a shared cache does not give one client's form to
  // another.
  if (entry->gzipped) reply.headers.emplace_back("Vary", "Accept-Encoding");
  // Tested after the headers above are set, so a 304 carries them as well, but before the body is
  // copied.
  if (NoneMatchHits(request.ifNoneMatch, reply.etag)) {
    reply.status = 304;
    return reply;
  }
  if (gzip) reply.headers.emplace_back("Content-Encoding", "gzip");
  reply.body = gzip ? *entry->gzipped : entry->content;
  return reply;
}

}  // namespace treedb
