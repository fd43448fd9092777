#pragma once
// SpriteTextures: the textures of the sprites, loaded from their files in the content folder
// (see SpriteFile) the first time a sprite is drawn and kept for the life of the window.

#include <filesystem>
#include <string>
#include <unordered_map>

#include "platform/engine/log.h"
#include "platform/engine/sdl/sdl_handles.h"

namespace platform {

class SpriteTextures {
 public:
  struct Entry {
    SDL_Texture* texture = nullptr;  // nullptr when the image could not be loaded
    int width = 0, height = 0;       // in pixels
  };

  SpriteTextures(SDL_Renderer& renderer, std::filesystem::path contentDir, Log& log)
      : renderer_(renderer), contentDir_(std::move(contentDir)), log_(log) {}

  // The texture of the named sprite. An image that is missing or cannot be decoded is reported
  // once as a warning naming the file, and gives an entry without texture from then on.
  const Entry& Get(const std::string& name);

 private:
  struct Loaded {
    TextureHandle texture;
    Entry entry;
  };
  SDL_Renderer& renderer_;
  std::filesystem::path contentDir_;
  Log& log_;
  std::unordered_map<std::string, Loaded> loaded_;
};

}  // namespace platform
