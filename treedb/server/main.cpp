// treedb-server: the realtime JSON database over HTTP. See treedb/README.md.

#include "treedb/core/normalize.h"
#include "treedb/server/database_service.h"
#include "treedb/server/listener.h"
#include "treedb/server/options.h"

#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using namespace treedb;
namespace asio = boost::asio;

std::string ReadFile(const std::filesystem::path& file, const char* what) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(std::string(what) + " " + file.string() + " cannot be read");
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

// Event streams each hold a descriptor; the default soft limit of 1024 would cap them.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void Seed(const std::filesystem::path& file, Tree& tree, Storage& storage) {
  const Value seed = ParseJson(ReadFile(file, "seed file"));
  const WriteResult result = tree.Set({}, seed);
  storage.Begin();
  storage.Write({}, result.written);
  storage.Commit();
}

int Run(const ServerOptions& options) {
  Rules rules = options.rulesFile ? Rules::Load(*options.rulesFile) : Rules();
  const std::string token = OperatorToken(options);
  if (token.empty()) std::cerr << "treedb-server: no operator token given; operator requests will be refused" << std::endl;

  Storage storage(options.dataDir, options.sync);
  auto tree = std::make_unique<Tree>(rules.Indexes());
  storage.Load(*tree);
  if (options.seedFile && storage.Empty()) Seed(*options.seedFile, *tree, storage);

  auto io = std::make_unique<asio::io_context>(1);
  DatabaseService service(*io, storage, std::move(tree), std::move(rules), token);
  ServerContext context{*io, service, options.limits, RateLimiter(options.limits.requestsPerSecond)};

  // Threads that write event streams, each with its own event loop.
  const unsigned streamThreads = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
  std::vector<std::unique_ptr<asio::io_context>> streamContexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> streamWork;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < streamThreads; ++i) {
    streamContexts.push_back(std::make_unique<asio::io_context>(1));
    streamWork.push_back(asio::make_work_guard(*streamContexts.back()));
    context.streamContexts.push_back(streamContexts.back().get());
  }
  for (auto& streamContext : streamContexts) threads.emplace_back([io = streamContext.get()] { io->run(); });
  auto listener = std::make_unique<Listener>(context, options.address, options.port);
  listener->Start();
  std::cout << "treedb-server listening on http://" << options.address << ":" << listener->Port() << std::endl;

  asio::signal_set signals(*io, SIGINT, SIGTERM);
  asio::steady_timer deadline(*io);
  signals.async_wait([&](boost::system::error_code error, int) {
    if (error) return;
    // Stop taking requests, commit what is waiting, let answers in flight finish, then stop.
    context.stopping = true;
    listener->Stop();
    service.FlushNow();
    // Event streams stay until the end; they have nothing to finish.
    const std::vector<Connection*> open(context.connections.begin(), context.connections.end());
    for (Connection* connection : open) connection->Close();
    deadline.expires_after(std::chrono::seconds(2));
    deadline.async_wait([&](boost::system::error_code) { io->stop(); });
  });
  // Once every connection is gone the deadline is the only work left; end sooner.
  asio::steady_timer idleCheck(*io);
  std::function<void()> checkIdle = [&] {
    idleCheck.expires_after(std::chrono::milliseconds(20));
    idleCheck.async_wait([&](boost::system::error_code error) {
      if (error) return;
      if (context.stopping && context.connections.empty()) {
        io->stop();
        return;
      }
      checkIdle();
    });
  };
  checkIdle();
  io->run();

  // Event streams end with their threads; connections go before the event loop that owns
  // their sockets, and the loops before the service that their destructors unsubscribe from.
  for (auto& streamContext : streamContexts) streamContext->stop();
  for (auto& thread : threads) thread.join();
  streamWork.clear();
  streamContexts.clear();
  signals.cancel();
  listener.reset();
  idleCheck.cancel();
  deadline.cancel();
  io.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  try {
    const ServerOptions options = ParseServerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << ServerUsage();
      return 0;
    }
    return Run(options);
  } catch (const UsageError& e) {
    std::cerr << "treedb-server: " << e.what() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "treedb-server: " << e.what() << std::endl;
    return 1;
  }
}
