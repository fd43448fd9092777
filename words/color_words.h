#pragma once
// The colour words of the squares. Every square sprite is named exactly like its colour word,
// so a board's colours can be read back from the sprites it shows.

#include <array>

namespace words {

// The eight square colours, in the order every colour pool is made in.
inline constexpr std::array<const char*, 8> kColorWords = {"blue",   "green", "orange",    "pink",
                                                           "purple", "red",   "turquoise", "yellow"};
// The empty cell's colour word; its square shows the "gray" sprite in the light theme.
inline constexpr const char* kGray = "gray";
// The empty cell's sprite in the dark theme.
inline constexpr const char* kBlack = "black";
// A colour word that hides its square.
inline constexpr const char* kNullColor = "null";

}  // namespace words
