#pragma once
// The colour sprite table and the random colour draws of a board and its target.

#include <string>
#include <vector>

#include "words/color_words.h"

namespace platform {
class Random;
}

namespace puzzle {

// What a colour word does to a square (the colour sprite table).
enum class ColorEffect { Sprite, Hide, Nothing };
// Sprite: one of the eight colours or "gray" (the square shows the sprite of that name);
// Hide: "null"; Nothing: any other word, "black" included.
ColorEffect ColorEffectOf(const std::string& word);

// Appends the eight colours in a random order. Each draw takes i from 0 to pool size - 1
// (upper bound excluded), so the pool's last word is drawn only when it is the only one left:
// "yellow" always comes eighth. Peers that must replay a board depend on that bound.
void AppendColorGroup(std::vector<std::string>& colors, platform::Random& random);

// The board colours of an n-board (n from 4 to 6), row by row, n * n words ending in "gray"
// (the empty cell, bottom right): n - 2 groups of eight, then for n = 5 one and for n = 6 four
// copies of random entries among the first 23, the last entry then overwritten by "gray".
std::vector<std::string> DrawBoardColors(int n, platform::Random& random);

// Draws t * t target colours out of `pool`, removing each from it. Each draw takes i from 0 to
// pool size - 1 (upper bound excluded), so the pool's last entry (the board's "gray") is drawn
// only when nothing else is left: a target smaller than its board never holds "gray", a
// target as large as its board ends with it.
std::vector<std::string> DrawTargetColors(std::vector<std::string>& pool, int t, platform::Random& random);

}  // namespace puzzle
