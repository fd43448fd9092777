#pragma once
// Work handed to another thread's event loop.
//
// Posting to an idle event loop wakes its thread (a write to its wake-up descriptor and an
// epoll_ctl to re-arm it). A commit answers many connections and a change reaches many
// streams, most of them on the same few connection threads; so a thread that runs its loop
// through RunInTurns gathers what it hands to each other loop during one turn and posts it
// there once, when the turn ends. Outside a turn, HandOff posts at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>

namespace treedb {

// Runs `work` on `to`, after what this thread's turn hands there before it; any thread.
void HandOff(const boost::asio::any_io_executor& to, std::function<void()> work);

// Posts what this thread's turn has handed off so far now, without waiting for the turn to end:
// after a commit, so its answers go out while this thread goes on with the next one.
void HandOffNow();

// Runs `io` until it stops, in turns of up to `handlersPerTurn` handlers; what they hand off
// leaves at the end of each turn.
void RunInTurns(boost::asio::io_context& io, int handlersPerTurn = 64);

}  // namespace treedb
