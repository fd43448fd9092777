/*
 * Builds a race's colour lists by repeated draws from shrinking pools, and turns such lists into
 * text and back. The target draw takes the finished board list as its pool, so the board must be
 * drawn first. Both advance the caller's generator, so call order affects a replay.
 */
#include "matchmaking/colour_draws.h"

#include "platform/engine/random.h"

namespace matchmaking {

namespace {

// Draws `count` names from `pool` without replacement, with the upper bound one below the pool
// size: that bound is what peers rely on to build the same kind of board, so it stays.
void DrawFrom(platform::Random& random, std::vector<std::string>& pool, int count, std::vector<std::string>& out) {
  for (int n = 0; n < count && !pool.empty(); ++n) {
    int i = random.Range(0, static_cast<int>(pool.size()) - 1);
    out.push_back(pool[i]);
    // Erasing keeps the remaining order, which holds the pool's last name at the end; swapping
    // with the back would change the draws.
    pool.erase(pool.begin() + i);
  }
}

}  // namespace

const std::vector<std::string>& ColourWords() {
  static const std::vector<std::string> words{"blue", "green", "orange", "pink", "purple", "red", "turquoise", "yellow"};
  return words;
}

std::vector<std::string> DrawBoardColours(platform::Random& random, int size) {
  std::vector<std::string> colours;
  for (int group = 0; group < size - 2; ++group) {
    std::vector<std::string> pool = ColourWords();
    // The count equals the pool size, so each group uses up its fresh copy.
    DrawFrom(random, pool, static_cast<int>(pool.size()), colours);
  }
  colours.push_back(kEmptyColour);
  return colours;
}

std::vector<std::string> DrawTargetColours(platform::Random& random, const std::vector<std::string>& boardColours,
                                           int targetSize) {
  std::vector<std::string> pool = boardColours;
  std::vector<std::string> target;
  // A square larger than the board yields a shorter list, as the draw stops at an empty pool.
  DrawFrom(random, pool, targetSize * targetSize, target);
  return target;
}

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
    // After a trailing comma, start equals the text's length, which substr accepts: "red," gives
    // "red" and "".
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

}  // namespace matchmaking
