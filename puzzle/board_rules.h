#pragma once
// The rules of a board, over plain grids: which square a tap slides into the empty cell, and
// whether a board shows its target. A grid is a list of rows (row 0 at the top), each a list of
// cells (column 0 at the left); the single-player and the race boards share these rules.

#include <optional>
#include <string>
#include <vector>

namespace puzzle {

struct Cell {
  int row = 0;
  int column = 0;
  friend bool operator==(Cell, Cell) = default;
};

// The cells next to `empty` on an n-board, in the order a tap is tested against them: right,
// left, below, above; cells beyond the board are left out.
std::vector<Cell> SlideNeighbours(Cell empty, int n);

// The slide rule: when `tapped` is in a cell next to `empty` (the first one in the order of
// SlideNeighbours), swaps the two cells of `grid`, moves `empty` to the tapped square's old cell
// and returns that cell. Nothing changes and nothing is returned otherwise, also when `tapped`
// is the empty cell's own square.
template <class T>
std::optional<Cell> Slide(std::vector<std::vector<T>>& grid, Cell& empty, const T& tapped) {
  for (Cell from : SlideNeighbours(empty, static_cast<int>(grid.size()))) {
    if (!(grid[from.row][from.column] == tapped)) continue;
    std::swap(grid[empty.row][empty.column], grid[from.row][from.column]);
    empty = from;
    return from;
  }
  return std::nullopt;
}

// The board match rule. `board` holds the colour each cell shows, `empty` is the empty cell and
// `target` the t * t target colours row by row. When t equals the board size every cell but
// the empty one must show its target colour. When t is smaller, the target is compared with
// the board's inner block (board cell (r + 1, c + 1) for target cell (r, c)), which must not
// hold the empty cell; the outer ring is not looked at.
bool BoardMatches(const std::vector<std::vector<std::string>>& board, Cell empty,
                  const std::vector<std::string>& target, int t);

}  // namespace puzzle
