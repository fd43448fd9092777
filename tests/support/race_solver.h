#pragma once
// A small solver for a board with an inner-block target: legal taps that make the inner block
// (rows and columns 1 to n − 2 of an n × n board: the race's 5 × 5, or the single-player 4 × 4 to
// 6 × 6) show the target. It places the target cells one by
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
// of its tap). `board` holds the n × n colour names row after row; the empty cell's entry is
// ignored. Throws std::runtime_error when the target's colours are not on the board.
std::vector<BoardCell> SolveInnerBlock(std::vector<std::string> board, BoardCell empty,
                                       const std::vector<std::string>& target);

// Applies the taps to `board` as the game's slide rule does; throws std::runtime_error for a
// tap that is not next to the empty cell. Returns the empty cell afterwards.
BoardCell ApplyTaps(std::vector<std::string>& board, BoardCell empty, const std::vector<BoardCell>& taps);

}  // namespace testing_support
