// scripts/treedb-local: starts one server when none answers, seeds it, keeps its token private.

#include "tests/support/port_reservation.h"
#include "tests/support/shell.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace tests {
namespace {

std::string RunShell(const std::string& command, int* exitStatus) {
  auto [status, output] = testing_support::RunShell(command);
  *exitStatus = status;
  return output;
}

TEST(LocalScript, StartsOnceSeedsAndKeepsTheTokenPrivate) {
  std::random_device entropy;
  const auto home = std::filesystem::temp_directory_path() / ("treedb-local-" + std::to_string(entropy()));
  const testing_support::PortReservation reservation;
  const unsigned short port = reservation.number();
  const std::string script = std::string(TINTARO_SOURCE_DIR) + "/scripts/treedb-local";
  const std::string environment = "XDG_DATA_HOME=" + home.string() + " TREEDB_PORT=" + std::to_string(port) +
                                  " TINTARO_BUILD_DIR=" + TINTARO_BUILD_DIR + " ";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "\n";
  int status = -1;
  EXPECT_EQ(RunShell(environment + script, &status), url);
  EXPECT_EQ(status, 0);
  const auto data = home / "tintaro" / "treedb";
  std::ifstream pidFile(data / "server.pid");
  int pid = 0;
  pidFile >> pid;
  EXPECT_GT(pid, 0);

  // A second start finds the running server and starts nothing.
  EXPECT_EQ(RunShell(environment + script, &status), url);
  std::ifstream again(data / "server.pid");
  int samePid = 0;
  again >> samePid;
  EXPECT_EQ(samePid, pid);

  struct stat token {};
  ASSERT_EQ(stat((data / "operator-token").c_str(), &token), 0);
  EXPECT_EQ(token.st_mode & 0777, 0600u);
  EXPECT_GE(token.st_size, 32);
  EXPECT_EQ(HttpTestClient(port).Send("GET", "/Games/count.json").body, "0");  // seeded

  // Asked for a site, it restarts its own server with it; the database stays as it was.
  const auto site = home / "site";
  std::filesystem::create_directories(site);
  std::ofstream(site / "index.html") << "<!doctype html>";
  EXPECT_EQ(RunShell("TREEDB_WEB_ROOT=" + site.string() + " " + environment + script, &status), url);
  EXPECT_EQ(status, 0);
  HttpTestClient client(port);
  EXPECT_EQ(client.Send("GET", "/").body, "<!doctype html>");
  EXPECT_EQ(client.Send("GET", "/Games/count.json").body, "0");
  EXPECT_EQ(RunShell("TREEDB_WEB_ROOT=" + site.string() + " " + environment + script, &status), url);

  RunShell(environment + script + " stop", &status);
  EXPECT_EQ(status, 0);
  // Whether the stopped process is reaped at once depends on the machine's init; what counts
  // is that nothing answers any more.
  auto answers = [port] {
    try {
      HttpTestClient(port).Send("GET", "/Games/count.json");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // The stop only signals the server; on a busy machine it may take a while to go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answers() && std::chrono::steady_clock::now() < deadline) usleep(20000);
  EXPECT_FALSE(answers()) << "the server still answers";
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tests
