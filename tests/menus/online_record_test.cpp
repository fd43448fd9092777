/*
 * Checks that the record worked out from a player's game and win counters stays defined at the
 * ends of the 32-bit range.
 */
#include <gtest/gtest.h>

#include <limits>

#include "menus/online_record.h"

namespace {

TEST(OnlineRecord, ExtremeCountersNeitherOverflowNorFault) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t game, win, lose, avr;
  };
  // Losses are games minus wins and wrap around: 1 - kMin gives kMin + 1. The percentage is held
  // at the ends of the range instead.
  for (const Case& c : {Case{1, kMax, kMin + 2, kMax}, Case{1, kMin, kMin + 1, kMin}, Case{-1, kMax, kMin, kMin},
                        Case{kMax, -1, kMin, 0}, Case{-4, -1, -3, 25}}) {
    menus::OnlineRecord r = menus::MakeOnlineRecord(c.game, c.win);
    EXPECT_EQ(r.lose, c.lose) << c.game << " games, " << c.win << " wins";
    EXPECT_EQ(r.avr, c.avr) << c.game << " games, " << c.win << " wins";
  }
}

}  // namespace
