// The real treedb-server holding out against one address that opens connections and sends nothing.

#include "tests/support/treedb_server_process.h"
#include "tests/treedb/http_test_client.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace tests {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A connection from the loopback address `from` (127.0.0.0/8 all reach the server).
std::unique_ptr<asio::ip::tcp::socket> Connect(asio::io_context& io, const std::string& from, unsigned short port) {
  auto socket = std::make_unique<asio::ip::tcp::socket>(io);
  socket->open(asio::ip::tcp::v4());
  socket->bind({asio::ip::make_address(from), 0});
  socket->connect({asio::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Everything the server sends until it closes the connection, or until `timeout`.
std::string ReadUntilClosed(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = Clock::now() + timeout;
  socket.non_blocking(true);
  char buffer[4096];
  while (Clock::now() < deadline) {
    boost::system::error_code error;
    const std::size_t n = socket.read_some(asio::buffer(buffer), error);
    if (error == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    received.append(buffer, n);
    if (error) break;
  }
  return received;
}

std::string Get(asio::ip::tcp::socket& socket) {
  asio::write(socket,
              asio::buffer(std::string("GET /Games/count.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  return ReadUntilClosed(socket, std::chrono::milliseconds(1500));
}

TEST(ServerConnections, OneAddressCannotTakeEveryDescriptor) {
  // 300 descriptors leave room for 172 connections; one address may hold 100 of them.
  TreedbServerProcess server({.extraArguments = {"--max-connections", "20000", "--max-connections-per-address", "100"},
                              .descriptorLimit = 300});
  const std::string log = server.ServerLog();
  EXPECT_NE(log.find("event=connection_cap_lowered asked=20000 cap=172 descriptors=300"), std::string::npos) << log;
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Connect(io, "127.0.0.2", server.Port()));
  // The 101st from the same address is refused at once, while others are still served.
  auto refused = Connect(io, "127.0.0.2", server.Port());
  const std::string refusal = ReadUntilClosed(*refused, std::chrono::milliseconds(2000));
  EXPECT_NE(refusal.find("503"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("too many connections from this address"), std::string::npos) << refusal;
  auto other = Connect(io, "127.0.0.3", server.Port());
  const auto started = Clock::now();
  EXPECT_NE(Get(*other).find("200 OK"), std::string::npos);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));

  // More addresses fill the whole cap: past it every newcomer gets a 503, never silence, and the
  // server never runs out of descriptors.
  for (int i = 0; i < 72; ++i) idle.push_back(Connect(io, "127.0.0." + std::to_string(10 + i), server.Port()));
  for (int i = 0; i < 50; ++i) {
    auto late = Connect(io, "127.0.1." + std::to_string(i), server.Port());
    const std::string answer = ReadUntilClosed(*late, std::chrono::milliseconds(2000));
    ASSERT_NE(answer.find("503"), std::string::npos) << i << ": " << answer;
  }
  EXPECT_EQ(server.ServerLog().find("accept_failed"), std::string::npos) << server.ServerLog();
  idle.clear();  // their slots come back
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto again = Connect(io, "127.0.0.2", server.Port());
  EXPECT_NE(Get(*again).find("200 OK"), std::string::npos);
}

TEST(ServerConnections, ANewConnectionHasTenSecondsForItsFirstHeader) {
  TreedbServerProcess server;
  asio::io_context io;
  auto silent = Connect(io, "127.0.0.1", server.Port());
  const auto started = Clock::now();
  const std::string received = ReadUntilClosed(*silent, std::chrono::seconds(15));
  const auto waited = Clock::now() - started;
  EXPECT_EQ(received, "");
  EXPECT_GT(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(12));
}

}  // namespace
}  // namespace tests
