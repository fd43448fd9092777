#pragma once
// A small asynchronous client of etcd's v3 JSON gateway (POST /v3/kv/range, /v3/kv/txn,
// /v3/watch) over Boost.Beast, on the database thread's event loop.
//
// Several members may be given; the client talks to one at a time and moves to the next when a
// member cannot be reached. Calls that fail because the cluster cannot answer just now (a
// member down, no leader during an election) are sent again, to the next member, until their
// deadline; every request this server sends is safe to repeat (writes are guarded by
// revisions, see etcd_store.h).
//
// Keys and values are base64 in the gateway's JSON, and 64-bit numbers are JSON strings;
// Base64 and Revision below convert.

#include "treedb/core/value.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace treedb {

std::string Base64(std::string_view bytes);
// Throws InvalidInput on text that is not base64.
std::string FromBase64(std::string_view text);
// A revision (or count) field of a gateway answer: absent means 0. Throws InvalidInput.
std::int64_t Revision(const Value& object, const char* field);

class EtcdClient {
 public:
  struct Answer {
    bool ok = false;
    Value body;             // the gateway's JSON answer, when ok
    std::string error;      // why not, when !ok
    bool tooLarge = false;  // etcd refused the request for its size or number of operations
  };

  // `endpoints` are "HOST:PORT" of the members' client addresses.
  EtcdClient(boost::asio::io_context& io, std::vector<std::string> endpoints);
  ~EtcdClient();
  EtcdClient(const EtcdClient&) = delete;
  EtcdClient& operator=(const EtcdClient&) = delete;

  // POSTs `body` to /v3/<method> ("kv/range", "kv/txn") and calls `done` once, on the event
  // loop, with the answer; retries while the cluster cannot answer, for at most `patience`.
  void Call(const std::string& method, const Value& body, std::function<void(Answer)> done,
            std::chrono::milliseconds patience = std::chrono::seconds(10));

  // A long-lived POST /v3/watch. `onMessage` gets every JSON message of the stream;
  // `onEnd(reason)` is called once when the stream ends, for whatever reason (never after
  // the watch was destroyed). The stream ends when the Watch object is destroyed.
  class Watch;
  std::unique_ptr<Watch> StartWatch(const Value& request, std::function<void(const Value&)> onMessage,
                                    std::function<void(std::string)> onEnd);

  // The member in use now ("HOST:PORT").
  const std::string& Endpoint() const { return endpoints_[current_]; }

 private:
  struct Exchange;
  friend struct Exchange;
  friend class Watch;

  void Send(std::shared_ptr<Exchange> exchange);
  void Failed(std::shared_ptr<Exchange> exchange, const std::string& reason, bool memberDown);
  void MemberDown(std::size_t member);

  boost::asio::io_context& io_;
  std::vector<std::string> endpoints_;
  std::size_t current_ = 0;
  struct Idle;
  std::vector<std::unique_ptr<Idle>> idle_;  // kept-alive connections to the member in use
  std::shared_ptr<bool> alive_;              // false once the client is gone, for late handlers
};

class EtcdClient::Watch {
 public:
  ~Watch();

 private:
  friend class EtcdClient;
  struct State;
  explicit Watch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace treedb
