/*
 * Accepts TCP connections one at a time on the loop of context_.io and passes each to an
 * HttpSession that runs on a connection thread's loop. Start makes the first Accept, and its
 * handler asks for the next one, directly or through the retry_ timer after an error. Stop breaks
 * this chain by closing the acceptor. The handlers hold `this`, so the Listener must outlive the
 * ones still pending.
 */
#include "treedb/server/listener.h"

#include "treedb/server/http_session.h"
#include "treedb/server/log.h"

#include <boost/asio/write.hpp>

namespace treedb {

namespace asio = boost::asio;

Listener::Listener(ServerContext& context, const std::string& address, unsigned short port, bool metricsOnly)
    : context_(context), acceptor_(context.io), retry_(context.io), metricsOnly_(metricsOnly) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  // Must come before bind: otherwise a restart could fail while connections of the previous
  // process linger in TIME_WAIT.
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
}

unsigned short Listener::Port() const { return acceptor_.local_endpoint().port(); }

void Listener::Start() { Accept(); }

// Closing ends the pending accept with operation_aborted. A retry already waiting is not
// cancelled, but its Accept then fails on the closed acceptor and the handler returns.
void Listener::Stop() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void Listener::Accept() {
  // Each connection is accepted straight onto the connection thread that will serve it.
  asio::io_context& connectionIo = context_.NextConnectionContext();
  acceptor_.async_accept(
      connectionIo, [this, &connectionIo](boost::system::error_code error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (error) {
          // Out of descriptors or a connection reset while queued: keep serving the others.
          Log(LogLevel::Error, "accept_failed", {{"message", error.message()}});
          // Such an error can last a while, and accepting again at once would spin on it.
          retry_.expires_after(std::chrono::milliseconds(100));
          retry_.async_wait([this](boost::system::error_code waitError) {
            if (!waitError) Accept();
          });
          return;
        }
        boost::system::error_code peerError;
        const auto peer = socket.remote_endpoint(peerError);
        std::string address = peerError ? std::string("unknown") : peer.address().to_string();
        if (context_.OpenConnections() >= context_.connectionCap) {
          Refuse(socket, address, "too_many_connections", "too many connections");
        } else if (auto slot = context_.addresses.Take(address)) {
          socket.set_option(asio::ip::tcp::no_delay(true), error);
          std::make_shared<HttpSession>(context_, connectionIo, std::move(socket), std::move(address), std::move(*slot),
                                        metricsOnly_)
              ->Start();
        } else {
          Refuse(socket, address, "too_many_connections_from_address", "too many connections from this address");
        }
        Accept();
      });
}

// Both caps count under the same Refusal; `kind` in the log tells them apart. `message` goes into
// the JSON unescaped, so it must hold no quotes or backslashes.
void Listener::Refuse(asio::ip::tcp::socket& socket, const std::string& address, const char* kind,
                      const std::string& message) {
  context_.metrics.CountRefusal(Refusal::TooManyConnections);
  Log(LogLevel::Warning, "refused", {{"kind", kind}, {"status", 503}, {"address", address}});
  // Written at once and closed: a refused connection must not hold its descriptor.
  const std::string body = R"({"error":")" + message + R"("})";
  const std::string refusal =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  boost::system::error_code ignored;
  // Non-blocking, since this runs in the accept handler, where a slow peer would hold up the
  // connections after it.
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(refusal), ignored);
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace treedb
