/*
 * Picks colours from shrinking pools, so a word leaves its pool once drawn, except for the few
 * copies that fill up larger boards. Peers replay a board from the same random sequence, so the
 * number and order of draws must stay as they are.
 */
#include "puzzle/colors.h"

#include "platform/engine/random.h"

namespace puzzle {

ColorEffect ColorEffectOf(const std::string& word) {
  if (word == words::kGray) return ColorEffect::Sprite;
  for (std::string_view color : words::kColorWords)
    if (word == color) return ColorEffect::Sprite;
  return word == words::kNullColor ? ColorEffect::Hide : ColorEffect::Nothing;
}

void AppendColorGroup(std::vector<std::string>& colors, platform::Random& random) {
  std::vector<std::string> pool(words::kColorWords.begin(), words::kColorWords.end());
  for (std::size_t drawn = 0; drawn < words::kColorWords.size(); ++drawn) {
    int i = random.Range(0, static_cast<int>(pool.size()) - 1);
    colors.push_back(pool[i]);
    pool.erase(pool.begin() + i);
  }
}

std::vector<std::string> DrawBoardColors(int n, platform::Random& random) {
  std::vector<std::string> colors;
  colors.reserve(static_cast<std::size_t>(n * n));
  // Each group adds eight words: n = 4 gives 16, n = 5 gives 24 plus 1 copy, n = 6 gives 32 plus 4
  // copies.
  for (int group = 0; group < n - 2; ++group) AppendColorGroup(colors, random);
  // The 4-board's 16 cells are two groups; larger boards need 1 or 4 more, copied from entries
  // 0 to 22 and then the last overwritten by the empty cell.
  int copies = n == 5 ? 1 : n == 6 ? 4 : 0;
  // For n = 5 the single copy is overwritten at once, yet its draw still advances the random
  // sequence.
  for (int i = 0; i < copies; ++i) colors.push_back(colors[random.Range(0, 23)]);
  colors.back() = words::kGray;
  return colors;
}

std::vector<std::string> DrawTargetColors(std::vector<std::string>& pool, int t, platform::Random& random) {
  std::vector<std::string> target;
  target.reserve(static_cast<std::size_t>(t * t));
  for (int drawn = 0; drawn < t * t; ++drawn) {
    int i = random.Range(0, static_cast<int>(pool.size()) - 1);
    target.push_back(pool[i]);
    pool.erase(pool.begin() + i);
  }
  return target;
}

}  // namespace puzzle
