#pragma once
// SoundPlayer: plays the clips of content/sounds/<name>.wav through SDL_mixer, several at once.
// Without an audio device the game plays silently: one warning, then every play is skipped.

#include <filesystem>
#include <string>
#include <unordered_map>

#include "platform/engine/log.h"
#include "platform/engine/sdl/sdl_handles.h"

namespace platform {

class SoundPlayer {
 public:
  // Opens the audio device; a failure is logged once as a warning and leaves the player silent.
  SoundPlayer(std::filesystem::path folder, Log& log);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  bool silent() const { return !open_; }

  // Starts one playback of the clip at `volume` (0 to 1); a clip that cannot be loaded is
  // reported once and skipped.
  void Play(const std::string& clip, float volume);

 private:
  std::filesystem::path folder_;
  Log& log_;
  bool audioStarted_ = false;  // SDL's audio started here, and is stopped here
  bool open_ = false;
  std::unordered_map<std::string, ChunkHandle> chunks_;  // a null chunk: failed before
};

}  // namespace platform
