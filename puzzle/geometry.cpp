/*
 * Combines hand-placed column x values and row y values into square positions. The tables by grid
 * size are looked up with n - 2, so their order from 2 to 6 must not change.
 */
#include "puzzle/geometry.h"

namespace puzzle {

namespace {

struct Axes {
  std::vector<float> x;  // by column
  std::vector<float> y;  // by row
};

const std::vector<Axes>& GridAxes() {
  // Built on the first call and shared afterwards, so the returned reference stays valid.
  static const std::vector<Axes> axes = {
      {{-1.35f, 1.285f}, {1.371f, -1.26f}},
      {{-1.812f, -0.03f, 1.75f}, {1.8f, 0.016f, -1.767f}},
      {{-2.034f, -0.6975f, 0.6375f, 1.975f}, {2.0505f, 0.7125f, -0.625f, -1.96f}},
      {{-2.186f, -1.1f, -0.014f, 1.072f, 2.15f}, {2.21f, 1.125f, 0.04f, -1.04f, -2.125f}},
      {{-2.26f, -1.35f, -0.45f, 0.45f, 1.35f, 2.26f}, {2.3f, 1.4f, 0.5f, -0.4f, -1.3f, -2.2f}},
  };
  return axes;
}

}  // namespace

std::vector<std::vector<platform::Vector3>> PositionsFor(int n) {
  // For n = 4 this takes entry 2, whose row 0, column 3 comes out as (1.975, 2.0505, -1).
  const Axes& axes = GridAxes()[n - kSmallestGrid];
  std::vector<std::vector<platform::Vector3>> rows;
  for (float y : axes.y) {
    std::vector<platform::Vector3> row;
    for (float x : axes.x) row.push_back({x, y, -1});
    rows.push_back(std::move(row));
  }
  return rows;
}

PositionTable MakePositions() {
  PositionTable table;
  for (int n = kSmallestGrid; n <= kLargestGrid; ++n) table.push_back(PositionsFor(n));
  return table;
}

std::vector<platform::Vector2> MakeScales() {
  return {{0.4f, 1.7f}, {0.6f, 1.15f}, {0.8f, 0.8625f}, {0.8f, 0.7f}, {0.8f, 0.6f}};
}

std::vector<platform::Vector2> MakeCenterScales() {
  return {{0.72f, 0.72f}, {0.88f, 0.88f}, {0.98f, 0.98f}, {1.46f, 1.46f}, {1.48f, 1.48f}, {1.5f, 1.5f}};
}

}  // namespace puzzle
