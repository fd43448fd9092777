#pragma once
// A small solver for the race board: legal taps that make the board's inner block (rows and
// columns 1 to 3 of the 5 × 5 board) show a 3 × 3 target. It places the target cells one by
// one, row by row, walking each wanted colour along a shortest path and bringing the empty
// cell in front of it without disturbing the cells already placed. Not optimal, but always
// short enough for a test.

#include <string>
#include <vector>

namespace testing_support {

struct BoardCell {
  int row = 0, column = 0;
  friend bool operator==(BoardCell, BoardCell) = default;
};

// The cells to tap, in order (each holds the square to slide into the empty cell at the time
// of its tap). `board` holds the 25 colour names row after row; the empty cell's entry is
// ignored. Throws std::runtime_error when the target's colours are not on the board.
std::vector<BoardCell> SolveInnerBlock(std::vector<std::string> board, BoardCell empty,
                                       const std::vector<std::string>& target);

// Applies the taps to `board` as the game's slide rule does; throws std::runtime_error for a
// tap that is not next to the empty cell. Returns the empty cell afterwards.
BoardCell ApplyTaps(std::vector<std::string>& board, BoardCell empty, const std::vector<BoardCell>& taps);

}  // namespace testing_support
