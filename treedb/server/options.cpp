/*
 * Turns the command line into ServerOptions, reading it as pairs of an option and its value, with
 * --help and -h as the only options that stand alone. Values are checked as they are met, and the
 * first bad one ends parsing with a UsageError. Whether --data was needed depends on the chosen
 * store, so that is decided only after the last argument. The help text is a separate literal that
 * the parser does not use.
 */
#include "treedb/server/options.h"

#include <charconv>

namespace treedb {
namespace {

// The whole text must be the number: from_chars stops at the 'x' of "80x", so `end` falls short
// and the value is refused. Empty text, a leading space or '+', and numbers too large for long
// long are refused as well. Both bounds are inclusive, and callers rely on them when they cast the
// result to a narrower type.
long long Number(const std::string& option, const std::string& text, long long min, long long max) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

// "etcd:HOST:PORT[,HOST:PORT...]"
std::vector<std::string> EtcdEndpoints(const std::string& text) {
  std::vector<std::string> endpoints;
  std::size_t start = 0;
  // With "a:1,b:2" (7 characters) the first comma is at 3, so `start` becomes 4; the next search
  // finds none and is capped at 7, so `start` becomes 8 and the loop ends. Because of the `<=`, a
  // trailing comma or an empty text yields one empty endpoint, which is then refused.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string endpoint = text.substr(start, comma - start);
    // The last colon separates the port, so a host that itself contains colons, as in
    // "[::1]:2379", is split correctly. A colon at position 0 means the host is missing.
    const std::size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon == 0) throw UsageError("--store etcd: takes HOST:PORT[,HOST:PORT...]");
    // Called only for its check; the endpoint is kept as text. Port 0 is refused here, unlike for
    // --port, because it cannot be connected to.
    Number("--store etcd: port", endpoint.substr(colon + 1), 1, 65535);
    endpoints.push_back(endpoint);
    start = comma + 1;
  }
  return endpoints;
}

}  // namespace

// The defaults and option names are written out by hand, so a change to ServerOptions or to the
// parser has to be repeated here.
std::string ServerUsage() {
  return "usage: treedb-server --data DIR [options]\n"
         "       treedb-server --store etcd:HOST:PORT[,HOST:PORT...] [options]\n"
         "  --data DIR                 where the SQLite database lives (created when missing)\n"
         "  --store sqlite|etcd:HOST:PORT[,...]  where the tree is kept (default sqlite)\n"
         "  --store-prefix P           the etcd keys of this database start with P/ (default treedb)\n"
         "  --port N                   port to listen on (default 8765; 0 picks a free one)\n"
         "  --bind ADDRESS             address to listen on (default 127.0.0.1)\n"
         "  --rules FILE               access rules and indexes (without: operator only)\n"
         "  --seed FILE                JSON written at the root when the database is empty\n"
         "  --operator-token-file FILE the operator token (else $TREEDB_OPERATOR_TOKEN)\n"
         "  --rate-limit N             requests per second per client address (default 100)\n"
         "  --max-connections N        open connections, event streams included (default 20000;\n"
         "                             lowered to what the descriptor limit allows)\n"
         "  --max-connections-per-address N  open connections from one address (default 2000)\n"
         "  --keep-alive-ms N          between keep-alive events on idle streams (default 30000)\n"
         "  --stream-backlog BYTES     unsent event bytes one stream may hold (default 262144)\n"
         "  --stream-memory BYTES      unsent event bytes all streams may hold (default 134217728)\n"
         "  --sync normal|full         normal survives a server crash; full also a machine crash\n"
         "  --metrics-bind ADDRESS:PORT  also serve /metrics (no token) and /healthz there only\n"
         "  --log-format text|json     log lines on stderr as key=value text (default) or JSON\n"
         "  --console DIR              serve the operator console's files (treedb/console) at /console/\n"
         "  --web-root DIR             serve the files in DIR (GET/HEAD of paths not ending in .json)\n"
         "  --allow-origin ORIGIN      answer pages from ORIGIN (or *) cross-origin; may be repeated\n"
         "The first line on stdout is \"treedb-server listening on http://ADDRESS:PORT\".\n";
}

// Options may come in any order. A repeated option replaces its earlier value, except
// --allow-origin, which adds to a list.
ServerOptions ParseServerOptions(const std::vector<std::string>& arguments) {
  ServerOptions options;
  bool hasData = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Returns at once, so later arguments are not checked and --data is not demanded. Earlier
    // arguments have already been checked, and "--help" standing where a value is expected is
    // taken as that value.
    if (option == "--help" || option == "-h") {
      options.help = true;
      return options;
    }
    // Runs before the name is looked at, so a last argument without a value may also be an unknown
    // option; the message covers both cases.
    if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value (or is unknown); see --help");
    const std::string& value = arguments[++i];
    if (option == "--data") {
      options.dataDir = value;
      hasData = true;
    } else if (option == "--store") {
      if (value == "sqlite") {
        options.store.kind = StoreChoice::Kind::Sqlite;
      } else if (value.rfind("etcd:", 0) == 0) {
        // The rfind from position 0 is a prefix test, and substr(5) drops the five characters of
        // "etcd:".
        options.store.kind = StoreChoice::Kind::Etcd;
        options.store.etcdEndpoints = EtcdEndpoints(value.substr(5));
      } else {
        throw UsageError("--store takes sqlite or etcd:HOST:PORT[,HOST:PORT...]");
      }
    } else if (option == "--store-prefix") {
      if (value.empty() || value.find_first_of("\x01\n") != std::string::npos)
        throw UsageError("--store-prefix takes a non-empty text");
      options.store.prefix = value;
    } else if (option == "--port") {
      options.port = static_cast<unsigned short>(Number(option, value, 0, 65535));
    } else if (option == "--bind") {
      options.address = value;
    } else if (option == "--rules") {
      options.rulesFile = value;
    } else if (option == "--seed") {
      options.seedFile = value;
    } else if (option == "--operator-token-file") {
      options.operatorTokenFile = value;
    } else if (option == "--rate-limit") {
      options.limits.requestsPerSecond = static_cast<double>(Number(option, value, 1, 100000000));
    } else if (option == "--max-connections") {
      options.limits.maxConnections = static_cast<std::size_t>(Number(option, value, 1, 10000000));
    } else if (option == "--max-connections-per-address") {
      options.limits.maxConnectionsPerAddress = static_cast<std::size_t>(Number(option, value, 1, 10000000));
    } else if (option == "--keep-alive-ms") {
      options.limits.keepAliveInterval = std::chrono::milliseconds(Number(option, value, 10, 3600000));
    } else if (option == "--console") {
      options.consoleDir = value;
    } else if (option == "--stream-backlog") {
      // The upper bound is 2^40 bytes; the LL matters, as shifting a plain 32-bit int by 40 is
      // undefined.
      options.limits.streamBacklogBytes = static_cast<std::size_t>(Number(option, value, 1024, 1LL << 40));
    } else if (option == "--stream-memory") {
      options.limits.streamMemoryBytes = static_cast<std::size_t>(Number(option, value, 1024, 1LL << 40));
    } else if (option == "--web-root") {
      options.webRoot = value;
    } else if (option == "--allow-origin") {
      if (value != "*" && value.find("://") == std::string::npos)
        throw UsageError("--allow-origin takes an origin such as https://example.org, or *");
      if (value != "*" && value.back() == '/') throw UsageError("--allow-origin takes an origin without a path");
      options.allowOrigins.push_back(value);
    } else if (option == "--sync") {
      if (value != "normal" && value != "full") throw UsageError("--sync takes normal or full");
      options.sync = value == "full" ? Storage::Sync::Full : Storage::Sync::Normal;
    } else if (option == "--metrics-bind") {
      const auto colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0) throw UsageError("--metrics-bind takes ADDRESS:PORT");
      std::string address = value.substr(0, colon);
      // The brackets around an IPv6 address only set it apart from the port and are removed:
      // "[::1]:9090" gives the address "::1" and port 9090. Port 0 is accepted here.
      if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
      options.metricsAddress.emplace(address,
                                     static_cast<unsigned short>(Number(option, value.substr(colon + 1), 0, 65535)));
    } else if (option == "--log-format") {
      if (value != "text" && value != "json") throw UsageError("--log-format takes text or json");
      options.logFormat = value == "json" ? LogFormat::Json : LogFormat::KeyValue;
    } else {
      throw UsageError("unknown option " + option + "; see --help");
    }
  }
  // Sqlite is the default kind, so --data is also required when --store is not given at all.
  // Testing after the loop lets --store etcd: come anywhere on the line.
  if (!hasData && options.store.kind == StoreChoice::Kind::Sqlite)
    throw UsageError("--data DIR is required; see --help");
  return options;
}

}  // namespace treedb
