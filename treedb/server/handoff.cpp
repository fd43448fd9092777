#include "treedb/server/handoff.h"

#include <boost/asio/post.hpp>

#include <utility>
#include <vector>

namespace treedb {

namespace asio = boost::asio;

namespace {

struct Parcel {
  asio::any_io_executor to;
  std::vector<Task> work;
};

// The parcels of the turn running on this thread; null outside a turn.
thread_local std::vector<Parcel>* currentTurn = nullptr;

void Send(Parcel parcel) {
  if (parcel.work.size() == 1) {
    asio::post(parcel.to, std::move(parcel.work.front()));
    return;
  }
  asio::post(parcel.to, [work = std::move(parcel.work)]() mutable {
    for (auto& item : work) item();
  });
}

}  // namespace

void HandOff(const asio::any_io_executor& to, Task work) {
  if (currentTurn == nullptr) {
    asio::post(to, std::move(work));
    return;
  }
  for (auto& parcel : *currentTurn) {
    if (parcel.to == to) {
      parcel.work.push_back(std::move(work));
      return;
    }
  }
  currentTurn->push_back(Parcel{to, {}});
  // A turn hands a commit's answers, or a few requests, to one loop: room for them at once
  // rather than growth from one.
  currentTurn->back().work.reserve(16);
  currentTurn->back().work.push_back(std::move(work));
}

void HandOffNow() {
  if (currentTurn == nullptr) return;
  for (auto& parcel : *currentTurn) Send(std::move(parcel));
  currentTurn->clear();
}

void RunInTurns(asio::io_context& io, int handlersPerTurn) {
  std::vector<Parcel> turn;
  while (!io.stopped()) {
    currentTurn = &turn;
    std::size_t ran = io.run_one();
    while (ran > 0 && ran < static_cast<std::size_t>(handlersPerTurn) && io.poll_one() > 0) ++ran;
    HandOffNow();
    currentTurn = nullptr;
    if (ran == 0) break;
  }
}

}  // namespace treedb
