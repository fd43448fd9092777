#pragma once
// The colours of a race: the board and target draws of a new match, the comma-joined texts in
// which a match record carries them, and the check that lists from another phone can be played.
// The draws reuse the single-player colour group and target draw, so both boards keep the same
// count-minus-one bound.

#include <optional>
#include <string>
#include <vector>

namespace platform {
class Random;
}

namespace race {

// The board colours for a side of `size`: size − 2 groups of eight, each ending in "yellow",
// then "gray". For the side 5: 25 names, "yellow" at 7, 15 and 23, "gray" at 24. (The
// single-player draw adds copies for the side 5; the race does not.)
std::vector<std::string> DrawRaceBoardColors(platform::Random& random, int size);

// The target colours: targetSize × targetSize names drawn from a copy of `boardColors`; the
// board's last name ("gray") is never drawn while others remain.
std::vector<std::string> DrawRaceTargetColors(platform::Random& random, const std::vector<std::string>& boardColors,
                                              int targetSize);

// The names joined with ",": no blanks, no trailing comma.
std::string JoinColors(const std::vector<std::string>& names);
// The pieces of `text` between the commas; an empty piece gives an empty name, and the empty
// text gives one empty name.
std::vector<std::string> SplitColors(const std::string& text);

// The board and target sides of every race, and their colour counts.
inline constexpr int kRaceBoardSize = 5;
inline constexpr int kRaceTargetSize = 3;
inline constexpr int kRaceBoardColorCount = kRaceBoardSize * kRaceBoardSize;
inline constexpr int kRaceTargetColorCount = kRaceTargetSize * kRaceTargetSize;

// Why these colours cannot be raced on, or nothing: the board must be 25 colour names with
// "gray" last and only there, the target 9 colour names without "gray".
std::optional<std::string> RaceColorsProblem(const std::vector<std::string>& board,
                                             const std::vector<std::string>& target);

}  // namespace race
