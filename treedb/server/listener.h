#pragma once
// Accepts connections and starts an HttpSession for each; past the connection cap, or past the
// cap of connections from one address, a new connection gets a 503 and is closed at once.

#include "treedb/server/connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace treedb {

class Listener {
 public:
  // Binds to `address`:`port` (0 picks a free port); `metricsOnly` makes it the metrics listener
  // (see HttpSession). Throws boost::system::system_error when the address cannot be bound.
  Listener(ServerContext& context, const std::string& address, unsigned short port, bool metricsOnly = false);

  // The port actually bound.
  unsigned short Port() const;

  // Starts accepting.
  void Start();

  // Stops accepting; open connections stay.
  void Stop();

 private:
  void Accept();
  void Refuse(boost::asio::ip::tcp::socket& socket, const std::string& address, const char* kind,
              const std::string& message);

  ServerContext& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  const bool metricsOnly_;  // after a failed accept, such as running out of descriptors
};

}  // namespace treedb
