/*
 * Maps the stored theme word to a light-or-dark flag and back; a missing key reads as light.
 */
#include "words/preference_keys.h"

#include "platform/prefs/preferences.h"

namespace words {

bool IsLightTheme(const platform::Preferences& prefs) {
  return !prefs.HasKey(keys::kBackgroundColor) || prefs.GetString(keys::kBackgroundColor) == kLightTheme;
}

void StoreTheme(platform::Preferences& prefs, bool light) {
  prefs.SetString(keys::kBackgroundColor, light ? kLightTheme : kDarkTheme);
}

}  // namespace words
