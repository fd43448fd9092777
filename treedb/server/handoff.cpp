#include "treedb/server/handoff.h"

#include <boost/asio/post.hpp>

#include <utility>
#include <vector>

namespace treedb {

namespace asio = boost::asio;

namespace {

// What one turn hands to one loop: most often a single piece, which is posted as it is.
struct Parcel {
  asio::any_io_executor to;
  Task first;
  std::vector<Task> more;
};

struct Turn {
  asio::io_context& io;  // the loop this thread runs
  std::size_t gatherAtMost;
  std::vector<Parcel> parcels;
  std::size_t gathered = 0;  // pieces in `parcels`
  bool endPosted = false;    // the turn's end is waiting in the loop
};

// The turn of the loop running on this thread; null outside RunInTurns.
thread_local Turn* currentTurn = nullptr;

void Send(Parcel& parcel) {
  if (parcel.more.empty()) {
    asio::post(parcel.to, std::move(parcel.first));
    return;
  }
  asio::post(parcel.to, [first = std::move(parcel.first), more = std::move(parcel.more)]() mutable {
    first();
    for (auto& item : more) item();
  });
}

}  // namespace

void HandOff(const asio::any_io_executor& to, Task work) {
  Turn* turn = currentTurn;
  if (turn == nullptr) {
    asio::post(to, std::move(work));
    return;
  }
  Parcel* parcel = nullptr;
  for (auto& gathered : turn->parcels) {
    if (gathered.to == to) {
      parcel = &gathered;
      break;
    }
  }
  if (parcel == nullptr) {
    turn->parcels.push_back(Parcel{to, std::move(work), {}});
  } else {
    // A commit's answers to one loop: room for a few at once rather than growth from one.
    if (parcel->more.empty()) parcel->more.reserve(15);
    parcel->more.push_back(std::move(work));
  }
  if (++turn->gathered >= turn->gatherAtMost) {
    HandOffNow();
    return;
  }
  // The turn ends once the loop has run the handlers that were ready before this one: the end
  // is posted behind them, and comes before what the loop finds ready after them.
  if (!turn->endPosted) {
    turn->endPosted = true;
    asio::post(turn->io, [] {
      currentTurn->endPosted = false;
      HandOffNow();
    });
  }
}

void HandOffNow() {
  Turn* turn = currentTurn;
  if (turn == nullptr) return;
  for (auto& parcel : turn->parcels) Send(parcel);
  turn->parcels.clear();
  turn->gathered = 0;
}

void RunInTurns(asio::io_context& io, std::size_t gatherAtMost) {
  // One run for the life of the loop, rather than one per handler: the loop's memory for its
  // operations (a read's, a post's) is kept from one to the next only within a run.
  Turn turn{io, gatherAtMost, {}};
  currentTurn = &turn;
  io.run();
  HandOffNow();
  currentTurn = nullptr;
}

}  // namespace treedb
