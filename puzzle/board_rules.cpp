/*
 * Holds the rules of the sliding board as pure functions over cells and colour names.
 */
#include "puzzle/board_rules.h"

namespace puzzle {

// On a board of 3 with the gap at (2, 2), only (2, 1) and (1, 2) remain, in that order.
std::vector<Cell> SlideNeighbours(Cell empty, int n) {
  std::vector<Cell> cells;
  if (empty.column != n - 1) cells.push_back({empty.row, empty.column + 1});
  if (empty.column != 0) cells.push_back({empty.row, empty.column - 1});
  if (empty.row != n - 1) cells.push_back({empty.row + 1, empty.column});
  if (empty.row != 0) cells.push_back({empty.row - 1, empty.column});
  return cells;
}

bool BoardMatches(const std::vector<std::vector<std::string>>& board, Cell empty,
                  const std::vector<std::string>& target, int t) {
  const int n = static_cast<int>(board.size());
  // Equal sizes compare the whole board in place; a smaller target sits one cell in.
  const int offset = t == n ? 0 : 1;
  for (int r = 0; r < t; ++r)
    for (int c = 0; c < t; ++c) {
      Cell cell{r + offset, c + offset};
      // In place, the gap is skipped and the other cells decide. A target of 2 on a board of 4
      // covers rows and columns 1 to 2, and a gap at (2, 1) means no match, while one at (3, 3) is
      // not looked at.
      if (cell == empty) {
        if (offset == 0) continue;
        return false;
      }
      if (board[cell.row][cell.column] != target[r * t + c]) return false;
    }
  return true;
}

}  // namespace puzzle
