#pragma once
// SpriteTextures: the textures of the sprites, read from their files in the content folder
// (see SpriteFile) the first time a sprite is drawn. For a renderer that draws on the CPU it
// keeps each sprite pre-scaled to the sizes and tints it is drawn at, so that a frame copies
// pixels instead of resampling every sprite every frame; the copies not drawn in the current
// frame are let go, least recently drawn first, once they take more than a set amount of memory.
// A large image is not kept once it is scaled: another size reads its file again.

#include <cstddef>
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
  // A sprite's size in pixels, as its file's header gives it.
  struct Image {
    int width = 0, height = 0;
  };
  // A texture to copy, `width` x `height` pixels.
  struct Entry {
    SDL_Texture* texture = nullptr;  // nullptr when the image could not be made
    int width = 0, height = 0;
    bool opaque = false;
  };

  // With `preScale`, sprites are kept pre-scaled, and opaque ones are stored in `screenFormat`
  // (the window's pixel format), so that copying one is a plain memory copy.
  SpriteTextures(SDL_Renderer& renderer, std::filesystem::path contentDir, Log& log, bool preScale, Uint32 screenFormat)
      : renderer_(renderer),
        contentDir_(std::move(contentDir)),
        log_(log),
        preScale_(preScale),
        screenFormat_(screenFormat) {}

  // The named sprite's size, from its file's header (the pixels are decoded when first drawn);
  // nullptr when the file is missing or is no image, or its pixels could not be decoded, which
  // is reported once as a warning naming the file.
  const Image* Find(const std::string& name);

  // The sprite as it should be copied to a width x height pixel rectangle in the given tint.
  // With pre-scaling on it comes at that size with the tint's colour already applied (`tinted`
  // is then set), so that the copy is a plain blend; else it is the sprite's own texture, which
  // the renderer scales and tints.
  const Entry& GetSized(const std::string& name, int width, int height, Color32 tint, bool& tinted);

  // Ends a frame: pre-scaled copies that the frame did not draw go, oldest first, while they
  // take more memory than the cache may keep (a square popping in is drawn at a new size every
  // frame). Those the frame drew stay: the window shows them.
  void EndFrame();

  // Whether sprites come pre-scaled: then every copy is at exactly the size asked for.
  bool preScales() const { return preScale_; }

  // Bytes of pixels held now, for the benchmark and tests.
  std::size_t bytesHeld() const;

 private:
  struct Loaded {
    bool failed = false;
    bool decoded = false;  // the pixels were decoded once, so `opaque` is known
    bool opaque = false;   // every pixel fully opaque: drawn without blending
    Image image;
    SurfaceHandle surface;  // the decoded file, to scale from; a large one is let go at the frame's end
    TextureHandle texture;  // at its own size, made when a frame draws it so
    Entry entry;
  };
  struct Sized {
    TextureHandle texture;
    Entry entry;
    std::uint64_t lastUsed = 0;
    std::size_t bytes = 0;
  };
  Loaded& Load(const std::string& name);
  // The decoded pixels of a sprite, reading its file (again, if they were let go); nullptr when
  // they cannot be decoded, which marks the sprite failed.
  SDL_Surface* Pixels(const std::string& name, Loaded& slot);
  void Fail(const std::string& name, Loaded& slot, const std::string& why);
  const Entry& OwnTexture(const std::string& name, Loaded& slot);
  // A width x height copy of `source` in the tint, in the screen's format when it is opaque.
  TextureHandle MakeScaled(SDL_Surface& source, int width, int height, Color32 tint, bool opaque);
  TextureHandle MakeTexture(SDL_Surface& surface, bool opaque);

  SDL_Renderer& renderer_;
  std::filesystem::path contentDir_;
  Log& log_;
  bool preScale_;
  Uint32 screenFormat_;
  std::unordered_map<std::string, Loaded> loaded_;
  // By name, size and tint colour (red, green, blue packed; alpha is applied when drawing).
  std::map<std::tuple<std::string, int, int, std::uint32_t>, Sized> sized_;
  std::size_t sizedBytes_ = 0;
  std::uint64_t frame_ = 0;
};

}  // namespace platform
