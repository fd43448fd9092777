#pragma once
// "choiceLevel" as the single-player scene reads it: read with default -1, and when that is not
// -1 read again with default 0.

#include <optional>

namespace platform {
class Preferences;
}

namespace puzzle {

struct ChoiceLevel {
  std::optional<int> level;     // the chosen level, 0 to 29
  std::optional<int> rejected;  // a stored value that is neither -1 nor a level
};
ChoiceLevel ReadChoiceLevel(const platform::Preferences& prefs);

}  // namespace puzzle
