/*
 * Draws matches, scrambles them with legal slides and checks that the solver's taps bring the
 * target into the inner block. ApplyTaps changes the board in place and returns the new position
 * of the empty cell, which has to be carried from call to call.
 */
#include <gtest/gtest.h>

#include "platform/engine/random.h"
#include "race/race_colors.h"
#include "support/race_solver.h"

namespace testing_support {
namespace {

// The end-to-end tests rely on the solver; it must solve every drawn match, from a board the
// player has already scrambled too.
TEST(RaceSolver, SolvesTheInnerBlockOfDrawnMatches) {
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    platform::Random random(seed);
    auto board = race::DrawRaceBoardColors(random, 5);
    auto target = race::DrawRaceTargetColors(random, board, 3);
    BoardCell empty{4, 4};
    std::vector<BoardCell> scramble;
    // Seeds give 0 to 39 random slides, so seeds 40, 80 and so on test the board as drawn.
    for (int i = 0; i < static_cast<int>(seed % 40); ++i) {
      std::vector<BoardCell> next;
      for (BoardCell n : {BoardCell{empty.row, empty.column + 1}, BoardCell{empty.row, empty.column - 1},
                          BoardCell{empty.row + 1, empty.column}, BoardCell{empty.row - 1, empty.column}})
        if (n.row >= 0 && n.column >= 0 && n.row < 5 && n.column < 5) next.push_back(n);
      BoardCell tap = next[random.Range(0, static_cast<int>(next.size()))];
      empty = ApplyTaps(board, empty, {tap});
    }
    auto taps = SolveInnerBlock(board, empty, target);
    empty = ApplyTaps(board, empty, taps);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        ASSERT_FALSE((empty == BoardCell{r + 1, c + 1})) << "seed " << seed;
        // Target entry 0 belongs at board index 6 and entry 8 at index 18.
        ASSERT_EQ(board[(r + 1) * 5 + c + 1], target[r * 3 + c]) << "seed " << seed;
      }
  }
}

}  // namespace
}  // namespace testing_support
