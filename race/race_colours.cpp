/*
 * Holds the race's colour draws, the comma text form of a colour list and the test that a pair of
 * lists is playable. A target is drawn from a finished board, so the board draw precedes it.
 * Splitting accepts any text, and wrong names or counts come to light in RaceColoursProblem.
 */
#include "race/race_colours.h"

#include <algorithm>

#include "puzzle/colors.h"

namespace race {

namespace {

bool IsColourWord(const std::string& name) {
  return std::find(words::kColorWords.begin(), words::kColorWords.end(), name) != words::kColorWords.end();
}

}  // namespace

std::vector<std::string> DrawRaceBoardColours(platform::Random& random, int size) {
  std::vector<std::string> colours;
  for (int group = 0; group < size - 2; ++group) puzzle::AppendColorGroup(colours, random);
  colours.push_back(words::kGray);
  return colours;
}

std::vector<std::string> DrawRaceTargetColours(platform::Random& random, const std::vector<std::string>& boardColours,
                                               int targetSize) {
  // The draw works on this copy, so the caller's board list stays as it was.
  std::vector<std::string> pool = boardColours;
  if (static_cast<int>(pool.size()) < targetSize * targetSize) return {};
  return puzzle::DrawTargetColors(pool, targetSize, random);
}

// The comma goes before each name but the first. An empty list gives the empty text, which
// SplitColours turns into one empty name, not into an empty list.
std::string JoinColours(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += names[i];
  }
  return text;
}

std::vector<std::string> SplitColours(const std::string& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    names.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    // The last piece has no comma after it. For "red," the search starts at the text's end, finds
    // none and adds an empty name.
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

std::optional<std::string> RaceColoursProblem(const std::vector<std::string>& board,
                                              const std::vector<std::string>& target) {
  if (board.size() != kRaceBoardColorCount)
    return "gameColors holds " + std::to_string(board.size()) + " names, not " + std::to_string(kRaceBoardColorCount);
  if (board.back() != words::kGray) return "gameColors does not end in \"gray\"";
  for (std::size_t i = 0; i + 1 < board.size(); ++i)
    if (!IsColourWord(board[i])) return "gameColors holds the unknown name \"" + board[i] + "\"";
  if (target.size() != kRaceTargetColorCount)
    return "targetColors holds " + std::to_string(target.size()) + " names, not " +
           std::to_string(kRaceTargetColorCount);
  for (const auto& name : target)
    if (!IsColourWord(name)) return "targetColors holds the unknown name \"" + name + "\"";
  return std::nullopt;
}

}  // namespace race
