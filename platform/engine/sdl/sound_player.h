#pragma once
// SoundPlayer: plays the clips of content/sounds/<name>.wav, several at once, mixed on SDL's
// audio thread. The audio device is opened by Start, which the window runs once its first frame
// is on the screen (or by the first clip played before that): a sound server can take a while
// to answer, and nothing in the first frame is heard. Without an audio device the game plays
// silently: one warning, then every play is skipped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <SDL.h>

#include "platform/engine/log.h"

namespace platform {

class SoundPlayer {
 public:
  SoundPlayer(std::filesystem::path folder, Log& log);
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Opens the audio device, once; a failure is logged as a warning and leaves the player silent.
  void Start();

  // Starts one playback of the clip at `volume` (0 to 1); a clip that cannot be loaded is
  // reported once and skipped.
  void Play(const std::string& clip, float volume);

 private:
  // A clip in the device's format: interleaved 16-bit stereo samples.
  using Samples = std::vector<std::int16_t>;
  struct Voice {
    std::shared_ptr<const Samples> samples;
    std::size_t next = 0;  // the next sample to mix
    int gain = 0;          // out of kFullGain
  };
  static void Mix(void* self, Uint8* stream, int length);
  std::shared_ptr<const Samples> LoadClip(const std::string& clip);

  std::filesystem::path folder_;
  Log& log_;
  bool started_ = false;
  bool audioStarted_ = false;  // SDL's audio started here, and is stopped here
  SDL_AudioDeviceID device_ = 0;
  SDL_AudioSpec spec_{};
  std::unordered_map<std::string, std::shared_ptr<const Samples>> clips_;  // null: failed before
  std::vector<Voice> voices_;  // shared with the audio thread, under the device's lock
  std::vector<int> sums_;      // the audio thread's own
};

}  // namespace platform
