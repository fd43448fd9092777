#include "platform/engine/sdl/text_textures.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// Above this many cached lines, those not drawn for a while are let go; a board with a running
// clock renders a new line per second, and a growing label one per pixel size.
constexpr std::size_t kCacheLimit = 256;
constexpr std::uint64_t kKeepFrames = 120;

}  // namespace

TextTextures::TextTextures(SDL_Renderer& renderer, const std::filesystem::path& font, Log& log)
    : renderer_(renderer) {
  if (TTF_WasInit() == 0 && TTF_Init() != 0) {
    log.Warning(std::string("the text library could not start (") + TTF_GetError() + "); texts are not drawn");
    return;
  }
  fontSize_ = 32;
  font_.reset(TTF_OpenFont(font.c_str(), fontSize_));
  if (!font_) {
    log.Warning("the font " + font.string() + " is missing (" + TTF_GetError() +
                "); texts are not drawn. Install it with: apt-get install fonts-dejavu-core");
  }
}

TextTextures::~TextTextures() {
  cache_.clear();
  font_.reset();
  if (TTF_WasInit() != 0) TTF_Quit();
}

const TextTextures::Line& TextTextures::Get(const std::string& text, int pixelSize) {
  static const Line kEmpty;
  if (!font_ || text.empty()) return kEmpty;
  pixelSize = std::clamp(pixelSize, 1, 512);
  auto key = std::make_pair(pixelSize, text);
  auto found = cache_.find(key);
  if (found != cache_.end()) {
    found->second.lastUsed = frame_;
    return found->second.line;
  }
  if (pixelSize != fontSize_) {
    TTF_SetFontSize(font_.get(), pixelSize);
    fontSize_ = pixelSize;
  }
  Cached& slot = cache_[key];
  slot.lastUsed = frame_;
  SurfaceHandle surface(TTF_RenderUTF8_Blended(font_.get(), text.c_str(), SDL_Color{255, 255, 255, 255}));
  if (!surface) return slot.line;
  slot.texture.reset(SDL_CreateTextureFromSurface(&renderer_, surface.get()));
  if (!slot.texture) return slot.line;
  SDL_SetTextureBlendMode(slot.texture.get(), SDL_BLENDMODE_BLEND);
  slot.line = {slot.texture.get(), surface->w, surface->h};
  return slot.line;
}

void TextTextures::EndFrame() {
  ++frame_;
  if (cache_.size() <= kCacheLimit) return;
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (frame_ - it->second.lastUsed > kKeepFrames)
      it = cache_.erase(it);
    else
      ++it;
  }
}

}  // namespace platform
