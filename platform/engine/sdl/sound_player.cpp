#include "platform/engine/sdl/sound_player.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Enough voices for a slide click, a pop-in click and a window sound to overlap.
constexpr int kChannels = 16;

}  // namespace

SoundPlayer::SoundPlayer(std::filesystem::path folder, Log& log) : folder_(std::move(folder)), log_(log) {
  audioStarted_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!audioStarted_ || Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
    log_.Warning(std::string("no audio device (") + SDL_GetError() + "); the game plays silently");
    return;
  }
  Mix_AllocateChannels(kChannels);
  open_ = true;
}

SoundPlayer::~SoundPlayer() {
  chunks_.clear();
  if (open_) Mix_CloseAudio();
  if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SoundPlayer::Play(const std::string& clip, float volume) {
  if (!open_) return;
  auto found = chunks_.find(clip);
  if (found == chunks_.end()) {
    std::filesystem::path file = folder_ / (clip + ".wav");
    ChunkHandle chunk(Mix_LoadWAV(file.c_str()));
    if (!chunk)
      log_.Warning("sound \"" + clip + "\" could not be loaded from " + file.string() + " (" + Mix_GetError() +
                   "); it is not played");
    found = chunks_.emplace(clip, std::move(chunk)).first;
  }
  // Every voice busy: this one is dropped rather than cutting off another.
  if (!found->second) return;
  Mix_VolumeChunk(found->second.get(), static_cast<int>(std::lround(std::clamp(volume, 0.0f, 1.0f) * MIX_MAX_VOLUME)));
  Mix_PlayChannel(-1, found->second.get(), 0);
}

}  // namespace platform
