/*
 * Plays clips by summing the active voices in SDL's audio callback. Playing a clip opens the
 * device if needed, fetches the converted samples from a cache or from disk, and appends a voice
 * under the device lock; the callback then advances that voice and removes it once its samples run
 * out. The voice list is the state both threads touch, and SDL holds the same lock while the
 * callback runs. Clips are converted to the opened device's spec, so the device must be open
 * before a clip is loaded.
 */
#include "platform/engine/sdl/sound_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Enough voices for a slide click, a pop-in click and a window sound to overlap.
constexpr std::size_t kVoices = 16;
constexpr int kFullGain = 256;
constexpr int kRate = 44100;
constexpr Uint8 kChannels = 2;

struct WavCleanup {
  void operator()(Uint8* buffer) const { SDL_FreeWAV(buffer); }
};

}  // namespace

SoundPlayer::SoundPlayer(std::filesystem::path folder, Log& log) : folder_(std::move(folder)), log_(log) {}

// Closing the device comes first because it ends the callback, which still reads the voices and
// the sum buffer.
SoundPlayer::~SoundPlayer() {
  if (device_) SDL_CloseAudioDevice(device_);
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SoundPlayer::Start() {
  // The flag is set before the attempt, so a failed start is not retried.
  if (std::exchange(started_, true)) return;
  audioStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (audioStarted_) {
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = 1024;
    want.callback = &SoundPlayer::Mix;
    want.userdata = this;
    // SDL converts to whatever the device takes: the clips are mixed in this one format.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &spec_, 0);
  }
  if (!device_) {
    log_.Warning(std::string("no audio device (") + SDL_GetError() + "); the game plays silently");
    return;
  }
  // SDL opens a device paused; the callback runs only after this.
  SDL_PauseAudioDevice(device_, 0);
}

std::shared_ptr<const SoundPlayer::Samples> SoundPlayer::LoadClip(const std::string& clip) {
  std::filesystem::path file = folder_ / (clip + ".wav");
  SDL_AudioSpec wav{};
  Uint8* raw = nullptr;
  Uint32 length = 0;
  std::string error;
  if (!SDL_LoadWAV(file.c_str(), &wav, &raw, &length)) {
    error = SDL_GetError();
  } else {
    std::unique_ptr<Uint8, WavCleanup> owned(raw);
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq, spec_.format, spec_.channels, spec_.freq) < 0) {
      error = SDL_GetError();
    } else {
      // Conversion works in place and can enlarge the data, so the buffer is sized for the largest
      // intermediate stage.
      std::vector<Uint8> bytes(static_cast<std::size_t>(length) * std::max(cvt.len_mult, 1));
      std::memcpy(bytes.data(), raw, length);
      cvt.buf = bytes.data();
      cvt.len = static_cast<int>(length);
      if (SDL_ConvertAudio(&cvt) != 0) {
        error = SDL_GetError();
      } else {
        auto samples = std::make_shared<Samples>(static_cast<std::size_t>(cvt.len_cvt) / sizeof(std::int16_t));
        std::memcpy(samples->data(), bytes.data(), samples->size() * sizeof(std::int16_t));
        return samples;
      }
    }
  }
  log_.Warning("sound \"" + clip + "\" could not be loaded from " + file.string() + " (" + error +
               "); it is not played");
  return nullptr;
}

void SoundPlayer::Play(const std::string& clip, float volume) {
  Start();
  if (!device_) return;
  auto found = clips_.find(clip);
  // A null result is cached too, so a broken file is read once. Loading happens before the lock,
  // so disk access does not hold up the mixer.
  if (found == clips_.end()) found = clips_.emplace(clip, LoadClip(clip)).first;
  if (!found->second) return;
  // A volume of 0.5 becomes gain 128.
  int gain = static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * kFullGain));
  SDL_LockAudioDevice(device_);
  // Every voice busy: this one is dropped rather than cutting off another.
  if (voices_.size() < kVoices) voices_.push_back({found->second, 0, gain});
  SDL_UnlockAudioDevice(device_);
}

void SoundPlayer::Mix(void* self, Uint8* stream, int length) {
  auto& player = *static_cast<SoundPlayer*>(self);
  auto* out = reinterpret_cast<std::int16_t*>(stream);
  const std::size_t count = static_cast<std::size_t>(length) / sizeof(std::int16_t);
  std::vector<int>& sum = player.sums_;
  sum.assign(count, 0);
  for (Voice& voice : player.voices_) {
    const Samples& in = *voice.samples;
    // Limiting to what remains keeps `next` from passing the end, so this subtraction cannot wrap.
    std::size_t n = std::min(count, in.size() - voice.next);
    for (std::size_t i = 0; i < n; ++i) sum[i] += in[voice.next + i] * voice.gain / kFullGain;
    voice.next += n;
  }
  // Clamping waits for the full sum: two voices at 20000 give 40000, written as 32767 instead of
  // wrapping negative.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768, 32767));
  auto& voices = player.voices_;
  voices.erase(std::remove_if(voices.begin(), voices.end(), [](const Voice& v) { return v.next >= v.samples->size(); }),
               voices.end());
}

}  // namespace platform
