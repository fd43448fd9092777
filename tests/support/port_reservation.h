#pragma once
// A loopback port kept for one test, for a server that is started (or restarted) on a port
// known in advance. Asking the system for a free port and closing it again leaves the port to
// whoever binds next: on a busy machine another test's server, or the local end of an
// outgoing connection (even a client reconnecting to that very port, which then talks to
// itself). A reservation instead stays bound, without listening, for as long as it lives:
// nothing else is given the port, while a server that binds with SO_REUSEADDR may still take
// it, as often as it is started.
//
//   testing_support::PortReservation port;       // throws std::runtime_error if none is free
//   std::string argument = std::to_string(port.number());

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace testing_support {

class PortReservation {
 public:
  PortReservation() {
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error(std::string("no socket for a port reservation: ") + std::strerror(errno));
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const std::string reason = std::strerror(errno);
      close(socket_);
      throw std::runtime_error("no loopback port could be reserved: " + reason);
    }
    number_ = ntohs(address.sin_port);
  }
  ~PortReservation() { close(socket_); }
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;

  unsigned short number() const { return number_; }

 private:
  int socket_ = -1;
  unsigned short number_ = 0;
};

}  // namespace testing_support
