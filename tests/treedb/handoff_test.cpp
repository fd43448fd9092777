// Handed-off work: kept in place or on the heap, it runs once, moves whole, and what it holds
// is released when it is dropped unrun (a loop stopped before it ran).

#include "treedb/server/handoff.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace treedb {
namespace {

TEST(HandOff, ATaskRunsOnceMovesWholeAndReleasesWhatItHoldsUnrun) {
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large ? "on the heap" : "in place");
    auto held = std::make_shared<int>(0);
    const auto make = [&] {
      std::array<char, 64> padding{};  // only captured by the large one
      return large ? Task([held, padding] { *held += 1 + padding[0]; }) : Task([held] { *held += 1; });
    };
    Task task = make();
    Task moved = std::move(task);
    EXPECT_FALSE(task);
    ASSERT_TRUE(moved);
    moved();
    EXPECT_EQ(*held, 1);
    {
      std::vector<Task> dropped;
      dropped.push_back(make());
      dropped.push_back(make());
      dropped.resize(1);  // one destroyed unrun
      EXPECT_EQ(held.use_count(), 3);
    }
    moved = Task();
    EXPECT_EQ(held.use_count(), 1);
  }
}

TEST(HandOff, WorkHandedOffInATurnRunsOnTheOtherLoopInOrder) {
  boost::asio::io_context from(1), to(1);
  std::vector<int> ran;
  boost::asio::post(from, [&] {
    for (int i = 0; i < 40; ++i) HandOff(to.get_executor(), [&ran, i] { ran.push_back(i); });
  });
  RunInTurns(from);
  EXPECT_TRUE(ran.empty());
  to.run();
  ASSERT_EQ(ran.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(ran[i], i);
}

TEST(HandOff, ATurnsWorkLeavesOnceTheHandlersReadyWithItHaveRunOrEnoughIsGathered) {
  // Three handlers ready together hand off a piece each; the last posts a fourth, which finds
  // their work arrived and hands off its own, and a fifth finds that arrived too.
  const struct {
    std::size_t gatherAtMost;
    std::size_t posts;
  } cases[] = {{SIZE_MAX, 2}, {2, 3}, {1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gatherAtMost);
    boost::asio::io_context from(1), to(1);
    const auto busy = boost::asio::make_work_guard(to);  // so that polling it finds it unstopped
    std::vector<int> ran;
    std::size_t posts = 0;
    std::vector<std::vector<int>> seen;
    const auto handOff = [&](int i) { HandOff(to.get_executor(), [&ran, i] { ran.push_back(i); }); };
    const auto look = [&] {
      posts += to.poll();
      seen.push_back(ran);
    };
    boost::asio::post(from, [&] { handOff(0); });
    boost::asio::post(from, [&] { handOff(1); });
    boost::asio::post(from, [&] {
      handOff(2);
      boost::asio::post(from, [&] {
        look();
        handOff(3);
        boost::asio::post(from, look);
      });
    });
    RunInTurns(from, c.gatherAtMost);
    EXPECT_EQ(posts, c.posts);
    EXPECT_EQ(seen, (std::vector<std::vector<int>>{{0, 1, 2}, {0, 1, 2, 3}}));
  }
}

}  // namespace
}  // namespace treedb
