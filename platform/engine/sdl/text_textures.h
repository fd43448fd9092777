#pragma once
// TextTextures: lines of text rendered with the game's font at a pixel size and in a colour,
// cached while they are drawn. The colour is rendered in, not modulated: a software renderer
// then copies the line instead of recolouring every pixel every frame.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "platform/engine/log.h"
#include "platform/engine/math.h"
#include "platform/engine/sdl/sdl_handles.h"

namespace platform {

class TextTextures {
 public:
  struct Line {
    SDL_Texture* texture = nullptr;  // nullptr for an empty line or when there is no font
    int width = 0, height = 0;
  };

  // Opens the font; when it is missing, warns once with the package that brings it, and every
  // line is then empty (texts are not drawn, the game goes on).
  TextTextures(SDL_Renderer& renderer, const std::filesystem::path& font, Log& log);
  ~TextTextures();

  bool hasFont() const { return font_ != nullptr; }

  // One line of UTF-8 text in the font of `pixelSize` pixels (clamped to 1..512), in the colour
  // (its alpha is ignored: the caller fades the line).
  const Line& Get(const std::string& text, int pixelSize, Color32 color);
  // The font's pixel size whose lines are `lineHeight` pixels high (0 below half a pixel or
  // without a font).
  int PixelSizeForLineHeight(float lineHeight) const;

  // Ends a frame: lines not drawn in the last few frames are released once the cache grows large.
  void EndFrame();

 private:
  struct Cached {
    TextureHandle texture;
    Line line;
    std::uint64_t lastUsed = 0;
  };
  SDL_Renderer& renderer_;
  bool ttfStarted_ = false;
  FontHandle font_;
  int fontSize_ = 0;
  float heightPerPixelSize_ = 1;  // the font's line height over its pixel size
  void SetSize(int pixelSize);
  std::map<std::tuple<int, std::uint32_t, std::string>, Cached> cache_;
  std::uint64_t frame_ = 0;
};

}  // namespace platform
