/*
 * Sorts the stored number into at most one filled field: 29 comes back as level, 30 as rejected,
 * and no choice leaves both empty.
 */
#include "puzzle/choice_level.h"

#include "platform/prefs/preferences.h"
#include "puzzle/levels.h"
#include "words/preference_keys.h"

namespace puzzle {

ChoiceLevel ReadChoiceLevel(const platform::Preferences& prefs) {
  using words::keys::kChoiceLevel;
  if (prefs.GetInt(kChoiceLevel, words::kNoChoiceLevel) == words::kNoChoiceLevel) return {};
  int value = prefs.GetInt(kChoiceLevel, 0);
  if (!IsLevel(value)) return {std::nullopt, value};
  return {value, std::nullopt};
}

}  // namespace puzzle
