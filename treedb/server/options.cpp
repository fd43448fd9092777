#include "treedb/server/options.h"

#include <charconv>

namespace treedb {
namespace {

long long Number(const std::string& option, const std::string& text, long long min, long long max) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

}  // namespace

std::string ServerUsage() {
  return "usage: treedb-server --data DIR [options]\n"
         "  --data DIR                 where the database lives (created when missing)\n"
         "  --port N                   port to listen on (default 8765; 0 picks a free one)\n"
         "  --bind ADDRESS             address to listen on (default 127.0.0.1)\n"
         "  --rules FILE               access rules and indexes (without: operator only)\n"
         "  --seed FILE                JSON written at the root when the database is empty\n"
         "  --operator-token-file FILE the operator token (else $TREEDB_OPERATOR_TOKEN)\n"
         "  --rate-limit N             requests per second per client address (default 100)\n"
         "  --max-connections N        open connections, event streams included (default 20000)\n"
         "  --keep-alive-ms N          between keep-alive events on idle streams (default 30000)\n"
         "  --sync normal|full         normal survives a server crash; full also a machine crash\n"
         "  --log-format text|json     log lines on stderr as key=value text (default) or JSON\n"
         "The first line on stdout is \"treedb-server listening on http://ADDRESS:PORT\".\n";
}

ServerOptions ParseServerOptions(const std::vector<std::string>& arguments) {
  ServerOptions options;
  bool hasData = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option == "--help" || option == "-h") {
      options.help = true;
      return options;
    }
    if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value (or is unknown); see --help");
    const std::string& value = arguments[++i];
    if (option == "--data") {
      options.dataDir = value;
      hasData = true;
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
    } else if (option == "--keep-alive-ms") {
      options.limits.keepAliveInterval = std::chrono::milliseconds(Number(option, value, 10, 3600000));
    } else if (option == "--sync") {
      if (value != "normal" && value != "full") throw UsageError("--sync takes normal or full");
      options.sync = value == "full" ? Storage::Sync::Full : Storage::Sync::Normal;
    } else if (option == "--log-format") {
      if (value != "text" && value != "json") throw UsageError("--log-format takes text or json");
      options.logFormat = value == "json" ? LogFormat::Json : LogFormat::KeyValue;
    } else {
      throw UsageError("unknown option " + option + "; see --help");
    }
  }
  if (!hasData) throw UsageError("--data DIR is required; see --help");
  return options;
}

}  // namespace treedb
