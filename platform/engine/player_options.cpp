/*
 * Maps the player's options to integer preferences and back, with a default for each absent key.
 */
#include "platform/engine/player_options.h"

#include <algorithm>

namespace platform {

PlayerOptions ReadPlayerOptions(const Preferences& prefs) {
  PlayerOptions options;
  options.soundOn = prefs.GetInt(option_keys::kSoundOn, 1) != 0;
  // The range is enforced on reading: a stored 25 comes back as 10, while StorePlayerOptions
  // writes the volume as given.
  options.volume =
      std::clamp(prefs.GetInt(option_keys::kSoundVolume, PlayerOptions::kDefaultVolume), 0, PlayerOptions::kMaxVolume);
  options.reducedMotion = prefs.GetInt(option_keys::kReducedMotion, 0) != 0;
  return options;
}

void StorePlayerOptions(Preferences& prefs, const PlayerOptions& options) {
  prefs.SetInt(option_keys::kSoundOn, options.soundOn ? 1 : 0);
  prefs.SetInt(option_keys::kSoundVolume, options.volume);
  prefs.SetInt(option_keys::kReducedMotion, options.reducedMotion ? 1 : 0);
}

}  // namespace platform
