/*
 * Converts the compile-time table to rows that drop the limit kind: level 0 becomes {2, 4}, level
 * 6 becomes {2, 4, 100}.
 */
#include "puzzle/levels.h"

namespace puzzle {

std::vector<std::vector<int>> MakeLevelTable() {
  std::vector<std::vector<int>> table;
  table.reserve(kLevelCount);
  for (const Level& level : kLevels) {
    std::vector<int> row{level.targetSize, level.boardSize};
    if (level.limitKind != LimitKind::None) row.push_back(level.limit);
    table.push_back(std::move(row));
  }
  return table;
}

}  // namespace puzzle
