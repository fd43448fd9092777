/*
 * Runs a treedb-server child process for a test, keeping its data, token file and stderr log in
 * one temporary folder. The constructor settles the options, folder, token and store once, and
 * each start then goes through Launch, which forks, executes the binary and learns the port from
 * the first line on stdout. Restarts reuse the folder, token and store, so data and credentials
 * carry over. A positive pid_ means a child not yet reaped; Stop and Kill both reap it and set -1,
 * so a later call does not signal a process id the system may have reused.
 */
#include "tests/support/treedb_server_process.h"

#include "tests/support/etcd_cluster.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tests {
namespace {

std::string RandomToken() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
  return token;
}

}  // namespace

std::filesystem::path TreedbServerBinary() { return TREEDB_SERVER_BINARY; }

std::string SharedTestStore() {
  const char* choice = std::getenv("TREEDB_TEST_STORE");
  if (choice == nullptr || std::string(choice) != "etcd") return "";
  // Reached only for "etcd", so other runs start no member; as a static it lives until the test
  // process exits.
  static EtcdCluster etcd(1);
  return etcd.StoreArgument();
}

TreedbServerProcess::TreedbServerProcess(TreedbServerOptions options) : options_(std::move(options)) {
  if (options_.useDefaults) {
    if (options_.rules.empty()) options_.rules = std::filesystem::path(TINTARO_CONTENT_DIR) / "db" / "rules.json";
    if (options_.seed.empty()) options_.seed = std::filesystem::path(TINTARO_CONTENT_DIR) / "db" / "seed.json";
  }
  // mkdtemp replaces the X's in this buffer, which then holds the folder's real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "treedb-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  dataDir_ = pattern;
  token_ = RandomToken();
  store_ = options_.store.empty() ? SharedTestStore() : options_.store;
  // Servers on a shared etcd keep apart by prefix, as databases sharing a cluster would.
  if (!store_.empty() && options_.storePrefix.empty()) options_.storePrefix = "test-" + token_.substr(0, 12);
  // Filled in only after the prefix step, which reads an empty store as SQLite; Launch compares
  // with this word to leave out --store.
  if (store_.empty()) store_ = "sqlite";
  Launch(0);
}

TreedbServerProcess::~TreedbServerProcess() {
  if (pid_ > 0) Kill();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dataDir_, ignored);
}

std::string TreedbServerProcess::ServerLog() const {
  std::ifstream in(dataDir_ / "server.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TreedbServerProcess::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TreedbServerProcess::Launch(unsigned short port) {
  const std::filesystem::path tokenFile = dataDir_ / "operator-token";
  {
    // The inner scope closes the stream, so the token is on disk before the server starts.
    std::ofstream out(tokenFile);
    out << token_ << "\n";
  }
  std::vector<std::string> arguments = {
      TreedbServerBinary().string(), "--port",           std::to_string(port), "--data", (dataDir_ / "db").string(),
      "--operator-token-file",       tokenFile.string(), "--rate-limit",       "1000000"};
  if (store_ != "sqlite")
    arguments.insert(arguments.end(), {"--store", store_, "--store-prefix", options_.storePrefix});
  if (!options_.rules.empty()) arguments.insert(arguments.end(), {"--rules", options_.rules.string()});
  if (!options_.seed.empty()) arguments.insert(arguments.end(), {"--seed", options_.seed.string()});
  arguments.insert(arguments.end(), options_.extraArguments.begin(), options_.extraArguments.end());

  // The server's stderr goes to a log in the data folder, read back when it fails to start.
  const std::string log = (dataDir_ / "server.log").string();
  int out[2];
  // The flag closes both ends on exec, but dup2's copy does not inherit it, so the server keeps
  // its stdout.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is made before fork: only async-signal-safe calls may follow.
  std::vector<char*> argv;
  // These pointers refer into `arguments`, which must stay unchanged until execv.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const rlimit descriptors{options_.descriptorLimit, options_.descriptorLimit};
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options_.descriptorLimit != 0) setrlimit(RLIMIT_NOFILE, &descriptors);
    dup2(out[1], STDOUT_FILENO);
    // Appending keeps the output of earlier runs across restarts.
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // While the parent held this end open, a server that died would never show as end of file.
  close(out[1]);
  pid_ = pid;

  // Read the first stdout line; on failure, report what the server wrote on stderr.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.startSeconds);
  bool done = false;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    // The 100 ms limit lets the loop check its deadline even when the server is silent.
    if (poll(&wait, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = read(out[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n')
      done = true;
    else
      line += c;
  }
  close(out[0]);
  const std::string marker = "treedb-server listening on http://";
  const std::size_t colon = line.rfind(':');
  if (!done || line.rfind(marker, 0) != 0 || colon == std::string::npos) {
    // Reaping first means the server has finished writing before its log is read.
    Kill();
    std::ifstream in(log);
    std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    throw std::runtime_error("treedb-server did not start: " + (message.empty() ? line : message));
  }
  port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
}

int TreedbServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TreedbServerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void TreedbServerProcess::Restart() {
  if (pid_ > 0) Stop();
  Launch(0);
}

void TreedbServerProcess::RestartOnSamePort() {
  if (pid_ > 0) Stop();
  // Stop leaves port_ as it was, so the old number is still there to pass on.
  Launch(port_);
}

}  // namespace tests
