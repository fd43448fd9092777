#include "platform/engine/sdl/text_textures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// Above this many cached lines, those not drawn for a while are let go; a board with a running
// clock renders a new line per second, and a growing label one per pixel size.
constexpr std::size_t kCacheLimit = 256;
constexpr std::uint64_t kKeepFrames = 120;
constexpr int kSpacesPerTab = 4;

// Renders a line in the colour; the font has no glyph for a tab, so the pieces between tabs are
// drawn one by one, each starting at the next stop (every four space widths from the line's start).
SurfaceHandle RenderLine(TTF_Font* font, const std::string& text, SDL_Color color) {
  if (text.find('\t') == std::string::npos) return SurfaceHandle(TTF_RenderUTF8_Blended(font, text.c_str(), color));
  int spaceWidth = 0;
  TTF_SizeUTF8(font, " ", &spaceWidth, nullptr);
  const int stop = std::max(1, spaceWidth * kSpacesPerTab);
  struct Piece {
    SurfaceHandle surface;
    int x;
  };
  std::vector<Piece> pieces;
  int x = 0;
  std::size_t begin = 0;
  for (;;) {
    std::size_t tab = text.find('\t', begin);
    std::string piece = text.substr(begin, tab == std::string::npos ? std::string::npos : tab - begin);
    if (!piece.empty()) {
      SurfaceHandle surface(TTF_RenderUTF8_Blended(font, piece.c_str(), color));
      if (!surface) return nullptr;
      int width = surface->w;
      pieces.push_back({std::move(surface), x});
      x += width;
    }
    if (tab == std::string::npos) break;
    x = (x / stop + 1) * stop;
    begin = tab + 1;
  }
  SurfaceHandle line(
      SDL_CreateRGBSurfaceWithFormat(0, std::max(x, 1), TTF_FontHeight(font), 32, SDL_PIXELFORMAT_ARGB8888));
  if (!line) return nullptr;
  SDL_FillRect(line.get(), nullptr, SDL_MapRGBA(line->format, color.r, color.g, color.b, 0));
  for (Piece& p : pieces) {
    // A straight copy keeps each piece's own coverage in the alpha channel.
    SDL_SetSurfaceBlendMode(p.surface.get(), SDL_BLENDMODE_NONE);
    SDL_Rect at{p.x, 0, p.surface->w, p.surface->h};
    SDL_BlitSurface(p.surface.get(), nullptr, line.get(), &at);
  }
  return line;
}

}  // namespace

TextTextures::TextTextures(SDL_Renderer& renderer, const std::filesystem::path& font, Log& log) : renderer_(renderer) {
  // The text library counts its starts; this one is matched in the destructor.
  ttfStarted_ = TTF_Init() == 0;
  if (!ttfStarted_) {
    log.Warning(std::string("the text library could not start (") + TTF_GetError() + "); texts are not drawn");
    return;
  }
  fontSize_ = 32;
  font_.reset(TTF_OpenFont(font.c_str(), fontSize_));
  if (font_) heightPerPixelSize_ = static_cast<float>(TTF_FontHeight(font_.get())) / fontSize_;
  if (!font_) {
    log.Warning("the font " + font.string() + " is missing (" + TTF_GetError() +
                "); texts are not drawn. Install it with: apt-get install fonts-dejavu-core");
  }
}

TextTextures::~TextTextures() {
  cache_.clear();
  font_.reset();
  if (ttfStarted_) TTF_Quit();
}

void TextTextures::SetSize(int pixelSize) {
  if (pixelSize == fontSize_) return;
  TTF_SetFontSize(font_.get(), pixelSize);
  fontSize_ = pixelSize;
}

int TextTextures::PixelSizeForLineHeight(float lineHeight) const {
  if (!font_) return 0;
  return static_cast<int>(std::lround(lineHeight / heightPerPixelSize_));
}

const TextTextures::Line& TextTextures::Get(const std::string& text, int pixelSize, Color32 color) {
  static const Line kEmpty;
  if (!font_ || text.empty()) return kEmpty;
  pixelSize = std::clamp(pixelSize, 1, 512);
  std::uint32_t rgb = (std::uint32_t{color.r} << 16) | (std::uint32_t{color.g} << 8) | color.b;
  auto key = std::make_tuple(pixelSize, rgb, text);
  auto found = cache_.find(key);
  if (found != cache_.end()) {
    found->second.lastUsed = frame_;
    return found->second.line;
  }
  SetSize(pixelSize);
  Cached& slot = cache_[key];
  slot.lastUsed = frame_;
  SurfaceHandle surface = RenderLine(font_.get(), text, SDL_Color{color.r, color.g, color.b, 255});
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
