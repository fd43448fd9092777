#pragma once
// The level table: 30 levels, each a target size, a board size and, from level 6 on, a limit in
// seconds (levels 6 to 17) or moves (levels 18 to 29).

#include <vector>

namespace puzzle {

inline constexpr int kLevelCount = 30;
inline constexpr int kLastLevel = kLevelCount - 1;
inline constexpr int kFirstTimedLevel = 6;
inline constexpr int kFirstMoveLevel = 18;

// True for 0 to 29.
constexpr bool IsLevel(int level) { return level >= 0 && level < kLevelCount; }

// What the count of a level counts; decided by the level number alone.
enum class LimitKind { None, Seconds, Moves };
constexpr LimitKind LimitKindOf(int level) {
  return level >= kFirstMoveLevel ? LimitKind::Moves : level >= kFirstTimedLevel ? LimitKind::Seconds : LimitKind::None;
}

// The table, indexed by level: [target size, board size] for levels 0 to 5,
// [target size, board size, limit] for levels 6 to 29.
std::vector<std::vector<int>> MakeLevelTable();

// Lookups in a row of the table.
inline int TargetSizeOf(const std::vector<int>& row) { return row[0]; }
inline int BoardSizeOf(const std::vector<int>& row) { return row[1]; }
// The limit, or 0 for a row without one.
inline int LimitOf(const std::vector<int>& row) { return row.size() > 2 ? row[2] : 0; }

}  // namespace puzzle
