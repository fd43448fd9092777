#pragma once
// The colours of a new race: the board draw, the target draw, and the comma-joined texts in
// which a match record carries them. Plain functions over plain lists, seeded through the
// engine's generator so that a test can replay a draw.

#include <string>
#include <vector>

namespace platform {
class Random;
}

namespace matchmaking {

// The eight colour words, in the order every pool is made in.
const std::vector<std::string>& ColourWords();
// The colour word of the empty cell.
inline constexpr const char* kEmptyColour = "gray";

// The board colours for a side of `size`: size − 2 groups of eight, then "gray". Each draw takes
// an index from 0 to the pool size − 1 (upper bound excluded), so the last word of a pool is only
// taken when it is the only one left: every group ends in "yellow". For the side 5 that is 25
// names with "yellow" at 7, 15 and 23 and "gray" at 24.
std::vector<std::string> DrawBoardColours(platform::Random& random, int size);

// The target colours: targetSize × targetSize names drawn without replacement from a copy of
// `boardColours`, with the same count-minus-one bound, so the last board name ("gray") is never
// drawn while others remain.
std::vector<std::string> DrawTargetColours(platform::Random& random, const std::vector<std::string>& boardColours,
                                           int targetSize);

// The names joined with ",": no blanks, no trailing comma.
std::string JoinColours(const std::vector<std::string>& names);
// The pieces of `text` between the commas; an empty piece gives an empty name, and the empty
// text gives one empty name.
std::vector<std::string> SplitColours(const std::string& text);

}  // namespace matchmaking
