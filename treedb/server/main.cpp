// treedb-server: the realtime JSON database over HTTP. See treedb/README.md.

#include "treedb/core/normalize.h"
#include "treedb/server/backups.h"
#include "treedb/server/data_folder_lock.h"
#include "treedb/server/database_service.h"
#include "treedb/server/etcd_store.h"
#include "treedb/server/free_memory.h"
#include "treedb/server/handoff.h"
#include "treedb/server/listener.h"
#include "treedb/server/log.h"
#include "treedb/server/options.h"
#include "treedb/server/sqlite_store.h"

#include <boost/asio/signal_set.hpp>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace treedb;
namespace asio = boost::asio;

std::string ReadFile(const std::filesystem::path& file, const char* what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(std::string(what) + " " + file.string() + " cannot be read");
  // A seed may be tens of megabytes: read into place when the size is known, without the
  // copies a string stream makes.
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!error) {
    std::string text(size, '\0');
    if (in.read(text.data(), static_cast<std::streamsize>(size)) && in.peek() == std::ifstream::traits_type::eof())
      return text;
    in.clear();
    in.seekg(0);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string OperatorToken(const ServerOptions& options) {
  std::string token;
  if (options.operatorTokenFile) {
    token = ReadFile(*options.operatorTokenFile, "operator token file");
  } else if (const char* fromEnvironment = std::getenv("TREEDB_OPERATOR_TOKEN")) {
    token = fromEnvironment;
  }
  while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back()))) token.pop_back();
  return token;
}

// Event streams each hold a descriptor; the default soft limit of 1024 would cap them. Returns
// the descriptors this process may now hold.
std::size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

// The connection cap that the descriptors allow, said in the log when it is below the one asked.
std::size_t ConnectionCap(const Limits& limits) {
  const std::size_t descriptors = RaiseDescriptorLimit();
  const std::size_t cap = EffectiveConnectionCap(limits.maxConnections, descriptors);
  if (cap < limits.maxConnections) {
    LogAlways(LogLevel::Warning, "connection_cap_lowered",
              {{"asked", limits.maxConnections}, {"cap", cap}, {"descriptors", descriptors}});
  }
  return cap;
}

// The cores this process may run on (taskset or a container may allow fewer than the machine has).
unsigned UsableCores() {
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::unique_ptr<Store> OpenStore(const ServerOptions& options, asio::io_context& io) {
  if (options.store.kind == StoreChoice::Kind::Etcd) {
    return std::make_unique<EtcdStore>(io, options.store.etcdEndpoints, options.store.prefix);
  }
  return std::make_unique<SqliteStore>(options.dataDir, options.sync, &io);
}

// The console holds the operator token: it runs only its own scripts and styles, talks only to
// this server, and is never framed by another page.
std::vector<std::pair<std::string, std::string>> ConsoleHeaders() {
  return {{"Content-Security-Policy",
           "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
          {"X-Frame-Options", "DENY"},
          {"Referrer-Policy", "no-referrer"}};
}

int Run(const ServerOptions& options) {
  Rules rules = options.rulesFile ? Rules::Load(*options.rulesFile) : Rules();
  std::vector<NodeCount> nodeCounts;
  if (options.rulesFile) {
    nodeCounts = NodeCountsFromJson(ParseJson(ReadFile(*options.rulesFile, "rules file")), options.rulesFile->string());
  }
  const std::string token = OperatorToken(options);
  AddLogSecret(token);
  if (token.empty())
    LogAlways(LogLevel::Warning, "no_operator_token", {{"message", "operator requests will be refused"}});

  SeedReader seed;
  if (options.seedFile) {
    // Read only into an empty database, but a seed that cannot be opened stops every start.
    if (!std::ifstream(*options.seedFile, std::ios::binary))
      throw std::runtime_error("seed file " + options.seedFile->string() + " cannot be read");
    seed = [&options] { return std::optional<std::string>(ReadFile(*options.seedFile, "seed file")); };
  }
  // Held until the store is closed and the process ends.
  std::optional<DataFolderLock> folderLock;
  if (options.store.kind != StoreChoice::Kind::Etcd) folderLock.emplace(options.dataDir);
  auto io = std::make_unique<asio::io_context>(1);
  std::unique_ptr<Store> store = OpenStore(options, *io);
  auto tree = std::make_unique<Tree>(rules.Indexes());
  try {
    store->Open(*tree, seed);
  } catch (const InvalidInput& e) {
    throw std::runtime_error("seed file " + options.seedFile->string() + ": " + e.what());
  }
  // The seed and the copies made while loading are not needed again: give their memory back
  // to the system rather than keep it for the life of the server.
  ReturnFreeMemory();
  DatabaseService service(*io, *store, std::move(tree), std::move(rules), token);
  ServerContext context(*io, service, options.limits, ConnectionCap(options.limits));
  // The console first: the first folder whose prefix covers a path serves it.
  if (options.consoleDir) {
    context.staticFiles.push_back(std::make_unique<StaticFiles>(*options.consoleDir, "/console/", ConsoleHeaders()));
  }
  if (options.webRoot) context.staticFiles.push_back(std::make_unique<StaticFiles>(*options.webRoot));
  context.cors = CorsPolicy(options.allowOrigins);
  context.nodeCounts = std::move(nodeCounts);
  auto backups = std::make_unique<Backups>(options.dataDir, store->OnlineCopy());
  context.backups = backups.get();

  // The connection threads, each with its own event loop (see connection.h): about one for every
  // two cores, but two on two cores. There the database thread needs less than its core and one
  // connection thread more than its own; a second lets the system run connection work on both
  // cores, the database thread's included.
  const unsigned cores = UsableCores();
  const unsigned connectionThreads = std::clamp(std::max(cores / 2, std::min(cores, 2u)), 1u, 8u);
  std::vector<std::unique_ptr<asio::io_context>> connectionContexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> connectionWork;
  for (unsigned i = 0; i < connectionThreads; ++i) {
    connectionContexts.push_back(std::make_unique<asio::io_context>(1));
    connectionWork.push_back(asio::make_work_guard(*connectionContexts.back()));
    context.connectionContexts.push_back(connectionContexts.back().get());
  }
  // A connection thread hands its requests on in small groups: a request it has read reaches the
  // database after a few others, not after the answers and reads of every other connection of
  // the turn, so the database commits one group of writes while this thread answers and reads
  // the next.
  std::vector<std::thread> threads;
  for (auto& connectionContext : connectionContexts)
    threads.emplace_back([io = connectionContext.get()] { RunInTurns(*io, /*gatherAtMost=*/4); });

  auto listener = std::make_unique<Listener>(context, options.address, options.port);
  listener->Start();
  std::unique_ptr<Listener> metricsListener;
  if (options.metricsAddress) {
    metricsListener = std::make_unique<Listener>(context, options.metricsAddress->first, options.metricsAddress->second,
                                                 /*metricsOnly=*/true);
    metricsListener->Start();
  }
  // Before the listening line: a caller may send SIGTERM as soon as it reads it.
  auto signals = std::make_unique<asio::signal_set>(*io, SIGINT, SIGTERM);
  std::cout << "treedb-server listening on http://" << options.address << ":" << listener->Port() << std::endl;
  LogAlways(LogLevel::Info, "start",
            {{"address", options.address}, {"port", listener->Port()}, {"data", options.dataDir.string()}});
  if (metricsListener) {
    LogAlways(LogLevel::Info, "metrics_listening",
              {{"address", options.metricsAddress->first}, {"port", metricsListener->Port()}});
  }

  auto drain = std::make_unique<asio::steady_timer>(*io);
  const auto stopAll = [&] {
    for (auto& connectionContext : connectionContexts) connectionContext->stop();
    io->stop();
  };
  std::function<void(std::chrono::steady_clock::time_point)> waitForAnswers =
      [&](std::chrono::steady_clock::time_point deadline) {
        drain->expires_after(std::chrono::milliseconds(10));
        drain->async_wait([&, deadline](boost::system::error_code error) {
          if (error) return;
          if (context.answersInFlight == 0 || std::chrono::steady_clock::now() > deadline) {
            stopAll();
            return;
          }
          waitForAnswers(deadline);
        });
      };
  signals->async_wait([&](boost::system::error_code error, int signal) {
    if (error) return;
    LogAlways(LogLevel::Info, "stopping", {{"signal", signal == SIGTERM ? "SIGTERM" : "SIGINT"}});
    // Stop taking requests, commit what is waiting, let the answers in flight go out (for at
    // most two seconds), then stop. Idle connections and event streams simply end.
    context.stopping = true;
    listener->Stop();
    if (metricsListener) metricsListener->Stop();
    service.FlushNow();
    waitForAnswers(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  });
  RunInTurns(*io);

  // Connections end with their threads; their sockets go before the loops that own them, and
  // the loops before the service that their destructors unsubscribe from.
  for (auto& thread : threads) thread.join();
  backups.reset();  // a copy under way posts to a connection loop, which must still exist
  connectionWork.clear();
  connectionContexts.clear();
  signals.reset();
  drain.reset();
  listener.reset();
  metricsListener.reset();
  store.reset();  // its connections to etcd belong to the loop
  io.reset();
  LogAlways(LogLevel::Info, "stop");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const ServerOptions options = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << ServerUsage();
      return 0;
    }
    SetLogFormat(options.logFormat);
    try {
      return Run(options);
    } catch (const std::exception& e) {
      LogAlways(LogLevel::Error, "fatal", {{"message", e.what()}});
      return 1;
    }
  } catch (const UsageError& e) {
    std::cerr << "treedb-server: " << e.what() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "treedb-server: " << e.what() << std::endl;
    return 1;
  }
}
