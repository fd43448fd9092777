#pragma once
// TextTextures: lines of text rendered with the game's font at a pixel size, in white so that a
// colour modulation gives them any colour, and cached while they are drawn.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/engine/log.h"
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

  // One line of UTF-8 text, `pixelSize` pixels high (clamped to 1..512).
  const Line& Get(const std::string& text, int pixelSize);

  // Ends a frame: lines not drawn in the last few frames are released once the cache grows large.
  void EndFrame();

 private:
  struct Cached {
    TextureHandle texture;
    Line line;
    std::uint64_t lastUsed = 0;
  };
  SDL_Renderer& renderer_;
  FontHandle font_;
  int fontSize_ = 0;
  std::map<std::pair<int, std::string>, Cached> cache_;
  std::uint64_t frame_ = 0;
};

}  // namespace platform
