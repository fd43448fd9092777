/*
 * Reads and writes stored choices through shared keys and defaults, so a missing entry and its
 * default value end the same way.
 */
#include "puzzle/preference_keys.h"

#include "platform/prefs/preferences.h"
#include "puzzle/levels.h"

namespace puzzle {

ChoiceLevel ReadChoiceLevel(const platform::Preferences& prefs) {
  // A missing key also yields the sentinel and stops here; a stored 45 passes on and ends up in
  // rejected.
  if (prefs.GetInt(keys::kChoiceLevel, kNoChoiceLevel) == kNoChoiceLevel) return {};
  int value = prefs.GetInt(keys::kChoiceLevel, 0);
  if (!IsLevel(value)) return {std::nullopt, value};
  return {value, std::nullopt};
}

bool IsLightTheme(const platform::Preferences& prefs) {
  return !prefs.HasKey(keys::kBackgroundColor) || prefs.GetString(keys::kBackgroundColor) == kLightTheme;
}

void StoreTheme(platform::Preferences& prefs, bool light) {
  prefs.SetString(keys::kBackgroundColor, light ? kLightTheme : kDarkTheme);
}

}  // namespace puzzle
