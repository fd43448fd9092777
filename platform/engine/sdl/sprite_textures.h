#pragma once
// SpriteTextures: the textures of the sprites, loaded from their files in the content folder
// (see SpriteFile) the first time a sprite is drawn and kept for the life of the window. For a renderer that draws on the
// CPU it also keeps each sprite pre-scaled to the sizes it is drawn at, so that a frame copies
// pixels instead of resampling every sprite every frame.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "platform/engine/log.h"
#include "platform/engine/math.h"
#include "platform/engine/sdl/sdl_handles.h"

namespace platform {

class SpriteTextures {
 public:
  struct Entry {
    SDL_Texture* texture = nullptr;  // nullptr when the image could not be loaded
    int width = 0, height = 0;       // in pixels
    bool opaque = false;             // every pixel fully opaque: drawn without blending
  };

  // With `preScale`, sprites are kept pre-scaled, and opaque ones are stored in `screenFormat`
  // (the window's pixel format), so that copying one is a plain memory copy.
  SpriteTextures(SDL_Renderer& renderer, std::filesystem::path contentDir, Log& log, bool preScale, Uint32 screenFormat)
      : renderer_(renderer),
        contentDir_(std::move(contentDir)),
        log_(log),
        preScale_(preScale),
        screenFormat_(screenFormat) {}

  // The texture of the named sprite at its own size. An image that is missing or cannot be
  // decoded is reported once as a warning naming the file, and gives an entry without texture.
  const Entry& Get(const std::string& name);

  // The sprite as it should be copied to a width x height pixel rectangle in the given tint.
  // With pre-scaling on it comes at that size with the tint's colour already applied (`tinted`
  // is then set), so that the copy is a plain blend; else it is the sprite's own texture, which
  // the renderer scales and tints.
  const Entry& GetSized(const std::string& name, int width, int height, Color32 tint, bool& tinted);

  // Ends a frame: pre-scaled sizes not drawn for a while are released once there are many
  // (a square popping in is drawn at a new size every frame).
  void EndFrame();

 private:
  struct Loaded {
    SurfaceHandle surface;  // kept for pre-scaling
    TextureHandle texture;
    Entry entry;
  };
  struct Sized {
    TextureHandle texture;
    Entry entry;
    std::uint64_t lastUsed = 0;
  };
  Loaded& Load(const std::string& name);
  // A texture of the surface, in the screen's format when it is opaque and that helps.
  TextureHandle MakeTexture(SDL_Surface& surface, bool opaque);

  SDL_Renderer& renderer_;
  std::filesystem::path contentDir_;
  Log& log_;
  bool preScale_;
  Uint32 screenFormat_;
  std::unordered_map<std::string, Loaded> loaded_;
  // By name, size and tint colour (red, green, blue packed; alpha is applied when drawing).
  std::map<std::tuple<std::string, int, int, std::uint32_t>, Sized> sized_;
  std::uint64_t frame_ = 0;
};

}  // namespace platform
