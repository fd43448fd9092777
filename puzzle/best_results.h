#pragma once
// The best result of every level the player has won, kept beside the progress file in
// "bestResults.json" of the data folder: the fewest moves, or on a timed level the most whole
// seconds left. Written by new file and rename; a file that cannot be read as records is set
// aside (kept, never deleted) and the records start again.
//
// Format: {"levels": {"3": {"moves": 14}, "7": {"secondsLeft": 25}}}, levels numbered as in
// the progress file (0 to 29).

#include <filesystem>
#include <map>
#include <string>

#include "platform/engine/log.h"

namespace puzzle {

struct BestResult {
  enum class Kind { Moves, SecondsLeft };
  Kind kind = Kind::Moves;
  int value = 0;

  // Fewer moves, or more seconds left, than `other` (of the same kind).
  bool Beats(const BestResult& other) const;
  // "14 moves", "1 move", "25 s left": the line stage selection writes on the tile.
  std::string Describe() const;
};

using BestResults = std::map<int, BestResult>;

std::filesystem::path BestResultsPath(const std::string& dataDir);

// The records; none when the file is missing. A damaged file is set aside with a warning.
BestResults LoadBestResults(const std::filesystem::path& file, platform::Log& log);

// Keeps `result` for `level` when it beats the kept one (or none is kept); returns whether it
// did. A failed write is logged and the old file stays.
bool RecordBestResult(const std::filesystem::path& file, int level, const BestResult& result, platform::Log& log);

}  // namespace puzzle
