#include "puzzle/levels.h"

namespace puzzle {

std::vector<std::vector<int>> MakeLevelTable() {
  // Six shapes, repeated every six levels: 2 on 4, 3 on 5, 4 on 6, then targets as large as the
  // board. A target smaller than its board is two smaller: the board's inner block.
  static const int shapes[6][2] = {{2, 4}, {3, 5}, {4, 6}, {4, 4}, {5, 5}, {6, 6}};
  static const int limits[4] = {100, 50, 200, 150};
  std::vector<std::vector<int>> table;
  table.reserve(kLevelCount);
  for (int level = 0; level < kLevelCount; ++level) {
    const int* shape = shapes[level % 6];
    std::vector<int> row{shape[0], shape[1]};
    if (level >= kFirstTimedLevel) row.push_back(limits[level / 6 - 1]);
    table.push_back(std::move(row));
  }
  return table;
}

}  // namespace puzzle
