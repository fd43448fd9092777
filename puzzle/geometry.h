#pragma once
// The board geometry: where each square of an n-grid (n from 2 to 6) sits inside its holder,
// and how large holder and squares are. The values were laid out by hand and follow no formula
// (the spacing differs slightly from pair to pair), so each is used exactly as written.

#include <vector>

#include "platform/engine/math.h"

namespace puzzle {

inline constexpr int kSmallestGrid = 2;
inline constexpr int kLargestGrid = 6;

// Indexed by n - 2, then row (0 at the top), then column (0 at the left): the local position
// (x of the column, y of the row, -1).
using PositionTable = std::vector<std::vector<std::vector<platform::Vector3>>>;
PositionTable MakePositions();

// Indexed by n - 2: (holder scale, square scale).
std::vector<platform::Vector2> MakeScales();

// Indexed by level modulo 6: the centre background's scale (s, s), applied as (s, s, 0).
std::vector<platform::Vector2> MakeCenterScales();

// The positions of one n-grid, [row][column]; n must be 2 to 6.
std::vector<std::vector<platform::Vector3>> PositionsFor(int n);

}  // namespace puzzle
