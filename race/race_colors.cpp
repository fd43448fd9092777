/*
 * Draws the colours of a race, turns colour lists into comma texts and back, and checks lists
 * before play. The board has to be drawn first, because the target is drawn from its names. The
 * functions keep no state between calls, and a refusal comes back as a text that says why.
 */
#include "race/race_colors.h"

#include <algorithm>

#include "puzzle/colors.h"

namespace race {

namespace {

bool IsColorWord(const std::string& name) {
  return std::find(words::kColorWords.begin(), words::kColorWords.end(), name) != words::kColorWords.end();
}

}  // namespace

// Eight names per group plus one gray fill the square for side 5 (3 × 8 + 1 = 25) and side 3 (9),
// but side 4 would give 17 names for 16 cells.
std::vector<std::string> DrawRaceBoardColors(platform::Random& random, int size) {
  std::vector<std::string> colors;
  for (int group = 0; group < size - 2; ++group) puzzle::AppendColorGroup(colors, random);
  colors.push_back(words::kGray);
  return colors;
}

std::vector<std::string> DrawRaceTargetColors(platform::Random& random, const std::vector<std::string>& boardColors,
                                              int targetSize) {
  std::vector<std::string> pool = boardColors;
  // Too few names for the target give an empty list, which RaceColorsProblem then refuses as 0
  // names.
  if (static_cast<int>(pool.size()) < targetSize * targetSize) return {};
  return puzzle::DrawTargetColors(pool, targetSize, random);
}

std::string JoinColors(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += names[i];
  }
  return text;
}

std::vector<std::string> SplitColors(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

std::optional<std::string> RaceColorsProblem(const std::vector<std::string>& board,
                                             const std::vector<std::string>& target) {
  // The count comes first because back() on an empty list is undefined.
  if (board.size() != kRaceBoardColorCount)
    return "gameColors holds " + std::to_string(board.size()) + " names, not " + std::to_string(kRaceBoardColorCount);
  if (board.back() != words::kGray) return "gameColors does not end in \"gray\"";
  for (std::size_t i = 0; i + 1 < board.size(); ++i)
    if (!IsColorWord(board[i])) return "gameColors holds the unknown name \"" + board[i] + "\"";
  if (target.size() != kRaceTargetColorCount)
    return "targetColors holds " + std::to_string(target.size()) + " names, not " +
           std::to_string(kRaceTargetColorCount);
  for (const auto& name : target)
    if (!IsColorWord(name)) return "targetColors holds the unknown name \"" + name + "\"";
  return std::nullopt;
}

}  // namespace race
