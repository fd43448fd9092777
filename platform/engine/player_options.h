#pragma once
// The player's own options, set on the home scene's settings panel and kept in the preference
// store under keys of their own beside the game's: sound on or off, the sound volume, and
// reduced motion (slides jump, nothing shakes or pulses). The engine applies the sound options
// to every clip it plays; the animations read `reducedMotion` when they start.

#include "platform/prefs/preferences.h"

namespace platform {

namespace option_keys {
// int: 1 (or absent) plays sounds, 0 keeps the game silent.
inline constexpr const char* kSoundOn = "soundOn";
// int: the sound volume from 0 to kMaxVolume (default kDefaultVolume).
inline constexpr const char* kSoundVolume = "soundVolume";
// int: 1 turns off the eased slides and the other animations; 0 or absent keeps them.
inline constexpr const char* kReducedMotion = "reducedMotion";
}  // namespace option_keys

struct PlayerOptions {
  static constexpr int kMaxVolume = 10;
  static constexpr int kDefaultVolume = 8;

  bool soundOn = true;
  int volume = kDefaultVolume;
  bool reducedMotion = false;

  // The volume as a fraction, 0 to 1; 0 when the sound is off.
  float loudness() const { return soundOn ? static_cast<float>(volume) / kMaxVolume : 0.0f; }
};

// The stored options; a volume outside 0..kMaxVolume (an edited store) is brought inside it.
PlayerOptions ReadPlayerOptions(const Preferences& prefs);
void StorePlayerOptions(Preferences& prefs, const PlayerOptions& options);

}  // namespace platform
