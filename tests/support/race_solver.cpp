#include "support/race_solver.h"

#include <cmath>
#include <deque>
#include <optional>
#include <stdexcept>

namespace testing_support {

namespace {

// The cells of a square board of `side` cells a side, numbered row after row.
struct Grid {
  int side;

  static Grid Of(const std::vector<std::string>& board) {
    int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(board.size()))));
    if (side < 3 || side * side != static_cast<int>(board.size()))
      throw std::runtime_error("solver: the board is not square");
    return {side};
  }
  int Cells() const { return side * side; }
  int Index(BoardCell c) const { return c.row * side + c.column; }
  BoardCell CellOf(int index) const { return {index / side, index % side}; }

  std::vector<BoardCell> Neighbours(BoardCell c) const {
    std::vector<BoardCell> out;
    const BoardCell candidates[] = {
        {c.row, c.column + 1}, {c.row, c.column - 1}, {c.row + 1, c.column}, {c.row - 1, c.column}};
    for (auto n : candidates)
      if (n.row >= 0 && n.column >= 0 && n.row < side && n.column < side) out.push_back(n);
    return out;
  }

  // A shortest path from `from` to `to` through cells that are not blocked: the cells after
  // `from`, or nothing when there is none.
  std::optional<std::vector<BoardCell>> Path(BoardCell from, BoardCell to, const std::vector<bool>& blocked) const {
    std::vector<int> previous(Cells(), -2);
    previous[Index(from)] = -1;
    std::deque<BoardCell> queue{from};
    while (!queue.empty()) {
      BoardCell c = queue.front();
      queue.pop_front();
      if (c == to) break;
      for (auto n : Neighbours(c))
        if (!blocked[Index(n)] && previous[Index(n)] == -2) {
          previous[Index(n)] = Index(c);
          queue.push_back(n);
        }
    }
    if (previous[Index(to)] == -2) return std::nullopt;
    std::vector<BoardCell> path;
    for (int i = Index(to); i != Index(from); i = previous[i]) path.insert(path.begin(), CellOf(i));
    return path;
  }
};

struct Solver {
  Grid grid;
  std::vector<std::string> board;
  BoardCell empty;
  std::vector<bool> locked = std::vector<bool>(grid.Cells(), false);
  std::vector<BoardCell> taps{};

  void Tap(BoardCell c) {
    taps.push_back(c);
    std::swap(board[grid.Index(c)], board[grid.Index(empty)]);
    empty = c;
  }

  // Brings the empty cell to `to` without passing through `keep` or locked cells.
  void EmptyTo(BoardCell to, BoardCell keep) {
    auto blocked = locked;
    blocked[grid.Index(keep)] = true;
    auto path = grid.Path(empty, to, blocked);
    if (!path) throw std::runtime_error("solver: the empty cell cannot get round");
    for (auto c : *path) Tap(c);
  }

  void Place(BoardCell goal, const std::string& color) {
    if (board[grid.Index(goal)] == color && !(empty == goal)) {
      locked[grid.Index(goal)] = true;
      return;
    }
    // The nearest free square of that colour, by its own path to the goal.
    std::optional<std::vector<BoardCell>> best;
    BoardCell from{};
    for (int i = 0; i < grid.Cells(); ++i) {
      BoardCell c = grid.CellOf(i);
      if (locked[i] || c == empty || board[i] != color) continue;
      auto path = grid.Path(c, goal, locked);
      if (path && (!best || path->size() < best->size())) {
        best = path;
        from = c;
      }
    }
    if (!best) throw std::runtime_error("solver: no free square of colour " + color);
    BoardCell tile = from;
    for (auto next : *best) {
      EmptyTo(next, tile);
      Tap(tile);  // the tile slides into the empty cell, which now sits where the tile was
      tile = next;
    }
    locked[grid.Index(goal)] = true;
  }
};

}  // namespace

std::vector<BoardCell> SolveInnerBlock(std::vector<std::string> board, BoardCell empty,
                                       const std::vector<std::string>& target) {
  Grid grid = Grid::Of(board);
  const int t = grid.side - 2;
  Solver solver{grid, std::move(board), empty};
  solver.board[grid.Index(empty)] = "";  // the empty cell's own name is not a colour to place
  for (int r = 0; r < t; ++r)
    for (int c = 0; c < t; ++c) solver.Place({r + 1, c + 1}, target.at(r * t + c));
  return solver.taps;
}

BoardCell ApplyTaps(std::vector<std::string>& board, BoardCell empty, const std::vector<BoardCell>& taps) {
  Grid grid = Grid::Of(board);
  for (auto tap : taps) {
    bool next = false;
    for (auto n : grid.Neighbours(empty)) next = next || n == tap;
    if (!next) throw std::runtime_error("a tap that is not next to the empty cell");
    std::swap(board[grid.Index(tap)], board[grid.Index(empty)]);
    empty = tap;
  }
  return empty;
}

}  // namespace testing_support
