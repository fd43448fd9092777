#pragma once
// The level table: 30 levels, each a target size, a board size and a limit: none (levels 0 to
// 5), seconds on a clock (6 to 17) or a move budget (18 to 29). One row per level, so one level
// can be changed alone.

#include <array>
#include <vector>

namespace puzzle {

inline constexpr int kLevelCount = 30;
inline constexpr int kLastLevel = kLevelCount - 1;

// True for 0 to 29.
constexpr bool IsLevel(int level) { return level >= 0 && level < kLevelCount; }

// What the count of a level counts.
enum class LimitKind { None, Seconds, Moves };

struct Level {
  int targetSize;
  int boardSize;
  LimitKind limitKind;
  int limit;  // seconds or moves, by limitKind; 0 for none
};

// Six shapes, repeated every six levels: 2 on 4, 3 on 5, 4 on 6, then targets as large as the
// board. A target smaller than its board is two smaller: the board's inner block.
inline constexpr std::array<Level, kLevelCount> kLevels = {{
    {2, 4, LimitKind::None, 0},       // 0
    {3, 5, LimitKind::None, 0},       // 1
    {4, 6, LimitKind::None, 0},       // 2
    {4, 4, LimitKind::None, 0},       // 3
    {5, 5, LimitKind::None, 0},       // 4
    {6, 6, LimitKind::None, 0},       // 5
    {2, 4, LimitKind::Seconds, 100},  // 6
    {3, 5, LimitKind::Seconds, 100},  // 7
    {4, 6, LimitKind::Seconds, 100},  // 8
    {4, 4, LimitKind::Seconds, 100},  // 9
    {5, 5, LimitKind::Seconds, 100},  // 10
    {6, 6, LimitKind::Seconds, 100},  // 11
    {2, 4, LimitKind::Seconds, 50},   // 12
    {3, 5, LimitKind::Seconds, 50},   // 13
    {4, 6, LimitKind::Seconds, 50},   // 14
    {4, 4, LimitKind::Seconds, 50},   // 15
    {5, 5, LimitKind::Seconds, 50},   // 16
    {6, 6, LimitKind::Seconds, 50},   // 17
    {2, 4, LimitKind::Moves, 200},    // 18
    {3, 5, LimitKind::Moves, 200},    // 19
    {4, 6, LimitKind::Moves, 200},    // 20
    {4, 4, LimitKind::Moves, 200},    // 21
    {5, 5, LimitKind::Moves, 200},    // 22
    {6, 6, LimitKind::Moves, 200},    // 23
    {2, 4, LimitKind::Moves, 150},    // 24
    {3, 5, LimitKind::Moves, 150},    // 25
    {4, 6, LimitKind::Moves, 150},    // 26
    {4, 4, LimitKind::Moves, 150},    // 27
    {5, 5, LimitKind::Moves, 150},    // 28
    {6, 6, LimitKind::Moves, 150},    // 29
}};

// The kind of a level's limit; None for a number that is no level.
constexpr LimitKind LimitKindOf(int level) { return IsLevel(level) ? kLevels[level].limitKind : LimitKind::None; }

// The table as the single-player controller keeps it, indexed by level: [target size, board
// size] for a level without a limit, [target size, board size, limit] for the others.
std::vector<std::vector<int>> MakeLevelTable();

// Lookups in a row of that table.
inline int TargetSizeOf(const std::vector<int>& row) { return row[0]; }
inline int BoardSizeOf(const std::vector<int>& row) { return row[1]; }
// The limit, or 0 for a row without one.
inline int LimitOf(const std::vector<int>& row) { return row.size() > 2 ? row[2] : 0; }

}  // namespace puzzle
