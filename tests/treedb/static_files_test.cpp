// treedb-server --web-root and --allow-origin over loopback: files beside the database, never
// anything outside the folder, tags, gzip, HEAD, and cross-origin answers.

#include "tests/support/temp_dir.h"
#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

namespace tests {
namespace {

namespace fs = std::filesystem;
using Headers = std::map<std::string, std::string>;

// The server under test is started with this as its allowed origin, and the tests send it back as
// the Origin header, so both sides must use the same text.
const std::string kOrigin = "http://site.example";

// Makes missing parent folders and replaces a file that already exists. The stream is a temporary,
// so it is closed, and its content written out, before the function returns.
void WriteFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  // Binary mode writes the bytes unchanged, which matters for content with zero bytes such as
  // app.wasm.
  std::ofstream(file, std::ios::binary) << content;
}

// Unpacks a whole gzip body in one call. The output buffer is a fixed 1 MiB, so a larger result, a
// cut stream or a body that is not gzip fails the Z_STREAM_END expectation.
std::string Gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead of
  // its own.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer to the bytes produced; otherwise the zero padding would make each comparison
  // fail.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Packs in a single call, which is enough because the output buffer is sized for the worst case.
// Gunzip reverses it.
std::string Gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings in the stream, so it can be asked for only after
  // deflateInit2.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A site folder with a secret beside it (not inside), and links that try to reach the secret.
struct Site {
  // The members below are initialised before this body runs, so the paths and contents are ready
  // to use here.
  Site() {
    WriteFile(site / "index.html", kPage);
    WriteFile(site / "app.js", kScript);
    // The explicit length 8 keeps the zero bytes, as the literal would otherwise end at its first
    // one and give an empty string.
    WriteFile(site / "app.wasm", std::string("\0asm\1\0\0\0", 8) + std::string(2000, '\0'));
    WriteFile(site / "style.css", "body{}");
    WriteFile(site / "icon.png", "\x89PNG");
    WriteFile(site / "manifest.webmanifest", "{}");
    WriteFile(site / "fonts/DejaVuSans.ttf", "font");
    WriteFile(site / "data.bin", "bin");
    WriteFile(site / "console/index.html", "console");
    WriteFile(site / "precompressed.js", kScript);
    WriteFile(site / "precompressed.js.gz", Gzip("made beforehand"));  // newer than the file: used
    fs::create_directories(site / "empty");
    // The content is the very word that the test of outside paths looks for in each answer.
    WriteFile(outside / "secret.txt", "secret");
    // Three links: a folder and a file that lead outside and must give 404, and one to app.js
    // inside the site that must be served.
    fs::create_directory_symlink(outside, site / "escape");
    fs::create_symlink(outside / "secret.txt", site / "secret-link.txt");
    fs::create_symlink(site / "app.js", site / "inner-link.js");
  }
  // Must stay above the two paths, which are built from it in order of declaration.
  testing_support::TempDir dir;
  const fs::path site = dir.path() / "site";
  const fs::path outside = dir.path() / "outside";
  // The long runs in the page and the script compress well, so a gzip body is clearly shorter than
  // the file. The script is 24 + 1000 = 1024 bytes.
  const std::string kPage = "<!doctype html><title>Tintaro</title>" + std::string(600, ' ') + "<p>";
  const std::string kScript = "console.log('tintaro');\n" + std::string(1000, '/');
};

// The order of the members matters: the server's arguments read the folder's path, and the client
// needs the server's port. Destruction runs backwards, so the folder outlives the server.
// GoogleTest builds a new fixture for each test, so a file or key changed in one is not seen by
// the next.
class StaticFiles : public ::testing::Test {
 protected:
  Site files;
  TreedbServerProcess server{{.extraArguments = {"--web-root", files.site.string(), "--allow-origin", kOrigin}}};
  HttpTestClient client{server.Port()};
};

// The attempts cover plain and percent-encoded dots, encoded slashes and backslashes, links, a
// zero byte and a broken escape. Each must look like a missing file.
TEST_F(StaticFiles, NothingOutsideTheFolderWhateverThePathSays) {
  const std::vector<std::string> attempts = {
      "/../outside/secret.txt",
      "/%2e%2e/outside/secret.txt",
      "/%2E%2E%2Foutside%2Fsecret.txt",
      "/empty/../../outside/secret.txt",
      "/..%2f..%2foutside/secret.txt",
      "/..%5coutside%5csecret.txt",
      "/escape/secret.txt",
      "/secret-link.txt",
      "/index.html%00.png",
      "/%zz",
      "/..",
      "/empty/",  // a folder without index.html is not listed
      "/missing.html",
  };
  for (const auto& target : attempts) {
    for (const std::string method : {"GET", "HEAD"}) {
      const auto answer = client.Send(method, target);
      EXPECT_EQ(answer.status, 404) << method << " " << target;
      // Many of the targets contain this word themselves, so an error body that repeated the
      // requested path would fail here too.
      EXPECT_EQ(answer.body.find("secret"), std::string::npos) << target;
    }
  }
  // A raw request line is not normalised by any client library on the way.
  const std::string raw = SendRaw(server.Port(), "GET /../../outside/secret.txt HTTP/1.1\r\nHost: x\r\n\r\n", true);
  // Searching backwards from position 0 can match only at the start, so this tests how the answer
  // begins.
  EXPECT_EQ(raw.rfind("HTTP/1.1 404", 0), 0u) << raw;
  // A link that stays inside the folder is an ordinary file.
  EXPECT_EQ(client.Send("GET", "/inner-link.js").body, files.kScript);
}

TEST_F(StaticFiles, ContentTypesByName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "text/html; charset=utf-8"},
      {"/index.html", "text/html; charset=utf-8"},
      {"/app.js?v=2", "text/javascript; charset=utf-8"},
      {"/app.wasm", "application/wasm"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/icon.png", "image/png"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/fonts/DejaVuSans.ttf", "font/ttf"},
      {"/data.bin", "application/octet-stream"},
  };
  for (const auto& [target, type] : cases) {
    const auto answer = client.Send("GET", target);
    EXPECT_EQ(answer.status, 200) << target;
    EXPECT_EQ(answer.Header("content-type"), type) << target;
    // This header tells browsers to keep to the declared type instead of guessing one from the
    // content.
    EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff") << target;
  }
  EXPECT_EQ(client.Send("GET", "/").body, files.kPage);
}

// Relative links in a folder's page resolve correctly only with the slash at the end. For
// //console the answer must have a single leading slash, since browsers read a location starting
// with two as another host. A query moves behind the added slash: /console?x=1 becomes
// /console/?x=1.
TEST_F(StaticFiles, FoldersRedirectToTheirSlashWithinTheSite) {
  for (const auto& [target, location] : std::vector<std::pair<std::string, std::string>>{
           {"/console", "/console/"}, {"//console", "/console/"}, {"/console?x=1", "/console/?x=1"}}) {
    const auto answer = client.Send("GET", target);
    EXPECT_EQ(answer.status, 301) << target;
    EXPECT_EQ(answer.Header("location"), location) << target;
  }
  EXPECT_EQ(client.Send("GET", "/console/").body, "console");
}

TEST_F(StaticFiles, TagsAnswerNotModifiedUntilTheFileChanges) {
  const auto first = client.Send("GET", "/style.css");
  // Stops here if there is no tag, because the headers built from it below would then prove
  // nothing.
  ASSERT_FALSE(first.etag.empty());
  // The tag alone, its weak form, a list that contains it, and the star that matches whatever
  // exists. The quotes are added here because the client's etag field holds the tag without them.
  for (const std::string& header :
       {"\"" + first.etag + "\"", "W/\"" + first.etag + "\"", "\"other\", \"" + first.etag + "\"", std::string("*")}) {
    const auto again = client.Send("GET", "/style.css", "", {{"If-None-Match", header}});
    EXPECT_EQ(again.status, 304) << header;
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.etag, first.etag);
  }
  // A tag that does not match gets the full answer.
  EXPECT_EQ(client.Send("GET", "/style.css", "", {{"If-None-Match", "\"other\""}}).status, 200);

  WriteFile(files.site / "style.css", "body{color:red}");
  // Moves the time two seconds on, so that the change shows even where file times are kept in
  // whole seconds. The size changes as well, from 6 to 15 bytes.
  fs::last_write_time(files.site / "style.css",
                      fs::last_write_time(files.site / "style.css") + std::chrono::seconds(2));
  const auto changed = client.Send("GET", "/style.css", "", {{"If-None-Match", "\"" + first.etag + "\""}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "body{color:red}");
  EXPECT_NE(changed.etag, first.etag);
}

TEST_F(StaticFiles, GzipWhenTheClientAcceptsIt) {
  // A weight of zero refuses a coding, and the star stands for those not named. So "gzip; q=0.0,
  // *" gets the plain file, because the entry for gzip outranks the star.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"gzip", true},   {"deflate, gzip;q=1.0", true}, {"*", true},
      {"GZIP", true},   {"gzip;q=0", false},           {"gzip; q=0.0, *", false},
      {"*;q=0", false}, {"identity", false},           {"br, deflate", false},
      {"", false},
  };
  const auto plain = client.Send("GET", "/app.js");
  for (const auto& [accept, gzip] : cases) {
    const auto answer = client.Send("GET", "/app.js", "", {{"Accept-Encoding", accept}});
    ASSERT_EQ(answer.status, 200) << accept;
    // Expected on the plain answer as well: a cache has to know that the two differ by this
    // header, or it could hand gzip to a client that can't read it.
    EXPECT_EQ(answer.Header("vary"), "Accept-Encoding") << accept;
    if (gzip) {
      EXPECT_EQ(answer.Header("content-encoding"), "gzip") << accept;
      EXPECT_LT(answer.body.size(), files.kScript.size());
      EXPECT_EQ(Gunzip(answer.body), files.kScript);
      EXPECT_NE(answer.etag, plain.etag);  // another representation, another tag
    } else {
      EXPECT_EQ(answer.headers.count("content-encoding"), 0u) << accept;
      EXPECT_EQ(answer.body, files.kScript);
    }
  }
  // The gzip tag gets its 304 too; images stay as they are; a precompressed sibling is used.
  const auto gzipped = client.Send("GET", "/app.wasm", "", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzipped.Header("content-encoding"), "gzip");
  // The tag of the compressed form must match when the same form is asked for again.
  EXPECT_EQ(
      client.Send("GET", "/app.wasm", "", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"" + gzipped.etag + "\""}})
          .status,
      304);
  EXPECT_EQ(client.Send("GET", "/icon.png", "", {{"Accept-Encoding", "gzip"}}).headers.count("content-encoding"), 0u);
  // The sibling's text differs from the script, which shows that the stored file was sent and not
  // a fresh compression.
  EXPECT_EQ(Gunzip(client.Send("GET", "/precompressed.js", "", {{"Accept-Encoding", "gzip"}}).body), "made beforehand");
}

TEST_F(StaticFiles, HeadAnswersAsGetWithoutTheBody) {
  // Run for both forms, so that the length and tag are compared for the compressed answer too.
  for (const std::string accept : {"", "gzip"}) {
    const auto get = client.Send("GET", "/index.html", "", {{"Accept-Encoding", accept}});
    const auto head = client.Send("HEAD", "/index.html", "", {{"Accept-Encoding", accept}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // The length is that of the body GET sends, compressed if gzip was accepted, although HEAD
    // itself sends none.
    EXPECT_EQ(head.Header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.etag, get.etag);
    EXPECT_EQ(head.Header("content-encoding"), get.Header("content-encoding"));
  }
  // The connection goes on after a HEAD: nothing unread was left behind.
  EXPECT_EQ(client.Send("GET", "/style.css").body, "body{}");
}

// With a web root set, .json paths must still reach the database, for plain requests and for event
// streams.
TEST_F(StaticFiles, DatabasePathsWorkAsBefore) {
  const Headers op = {{"Authorization", "Bearer " + server.OperatorToken()}};
  EXPECT_EQ(client.Send("GET", "/Games/count.json").body, "0");
  EXPECT_EQ(client.Send("GET", "/.json", "", op).Json()["Games"]["count"], 0);
  EXPECT_EQ(client.Send("PUT", "/index.json", "1", op).status, 200);  // a key, not a file
  EXPECT_EQ(client.Send("GET", "/index.json", "", op).body, "1");
  // A server without a web root gives this same 400 for the path, as the test without options
  // shows.
  EXPECT_EQ(client.Send("POST", "/index.html").status, 400);  // not a database path either
  EventReader events(server.Port(), "/Games/count.json");
  ASSERT_TRUE(events.Next());
}

// Follows what a browser does: it first asks with OPTIONS whether the write is allowed, then sends
// requests whose answers must name the origin before a script may read them.
TEST_F(StaticFiles, CrossOriginAnswersForTheAllowedOriginOnly) {
  const auto preflight = client.Send("OPTIONS", "/Games/1/state.json", "",
                                     {{"Origin", kOrigin},
                                      {"Access-Control-Request-Method", "PUT"},
                                      {"Access-Control-Request-Headers", "content-type, if-match"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.Header("access-control-allow-origin"), kOrigin);
  EXPECT_NE(preflight.Header("access-control-allow-methods").find("PATCH"), std::string::npos);
  EXPECT_NE(preflight.Header("access-control-allow-methods").find("PUT"), std::string::npos);
  // The headers asked for come back as the allowed ones.
  EXPECT_EQ(preflight.Header("access-control-allow-headers"), "content-type, if-match");

  const auto read = client.Send("GET", "/Games/count.json", "", {{"Origin", kOrigin}});
  EXPECT_EQ(read.Header("access-control-allow-origin"), kOrigin);
  // Browsers hide the tag from scripts of another origin unless it is listed here, and a script
  // needs it for a later If-Match.
  EXPECT_EQ(read.Header("access-control-expose-headers"), "ETag");
  // The answer depends on who asks, so caches must keep the answers for different origins apart.
  EXPECT_NE(read.Header("vary").find("Origin"), std::string::npos);
  EXPECT_EQ(client.Send("GET", "/app.js", "", {{"Origin", kOrigin}}).Header("access-control-allow-origin"), kOrigin);

  const std::string stream = SendRaw(server.Port(),
                                     "GET /Games/count.json HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n"
                                     "Origin: " +
                                         kOrigin + "\r\n\r\n",
                                     false, std::chrono::milliseconds(500));
  // Looks in the raw text, so the header's upper and lower case must match exactly, unlike the
  // lookups through the client.
  EXPECT_NE(stream.find("Access-Control-Allow-Origin: " + kOrigin), std::string::npos) << stream;

  const Headers other = {{"Origin", "http://other.example"}, {"Access-Control-Request-Method", "PUT"}};
  // An origin that is not allowed gets the same 405 as on a server started without the option.
  EXPECT_EQ(client.Send("OPTIONS", "/Games/count.json", "", other).status, 405);
  EXPECT_EQ(client.Send("GET", "/Games/count.json", "", other).headers.count("access-control-allow-origin"), 0u);
}

// The counterpart to the fixture's tests: with neither option, a file name is refused as a
// database path and no origin is allowed.
TEST(StaticFilesOff, WithoutOptionsEveryRequestGoesToTheDatabase) {
  TreedbServerProcess server;
  HttpTestClient client(server.Port());
  EXPECT_EQ(client.Send("GET", "/index.html").status, 400);
  EXPECT_EQ(
      client.Send("OPTIONS", "/Games/count.json", "", {{"Origin", kOrigin}, {"Access-Control-Request-Method", "PUT"}})
          .status,
      405);
  EXPECT_EQ(
      client.Send("GET", "/Games/count.json", "", {{"Origin", kOrigin}}).headers.count("access-control-allow-origin"),
      0u);
}

TEST(StaticFilesOptions, ABadWebRootOrOriginStopsTheStart) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{"--web-root", "/nonexistent/site"}, {"--allow-origin", "site.example"}}) {
    EXPECT_THROW(TreedbServerProcess({.extraArguments = arguments, .startSeconds = 5}), std::runtime_error)
        << arguments[0];
  }
}

}  // namespace
}  // namespace tests
