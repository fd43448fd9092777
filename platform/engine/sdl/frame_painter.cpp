#include "platform/engine/sdl/frame_painter.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/engine/draw_order.h"
#include "platform/engine/engine.h"
#include "platform/engine/sdl/sprite_textures.h"
#include "platform/engine/sdl/text_textures.h"
#include "platform/engine/text_fit.h"

namespace platform {

namespace {

// Sprite images are drawn at 100 pixels per world unit: a 150 px square is 1.5 units a side.
constexpr float kSpritePixelsPerUnit = 100;
// The colour of the bars beside a letterboxed play area.
constexpr SDL_Color kBars{8, 9, 14, 255};

}  // namespace

FramePainter::FramePainter(SDL_Window& window, SDL_Renderer& renderer, bool software, SpriteTextures& sprites,
                           TextTextures& texts)
    : window_(window), renderer_(renderer), software_(software), sprites_(sprites), texts_(texts) {}

bool FramePainter::Blit::operator==(const Blit& o) const {
  return texture == o.texture && dest.x == o.dest.x && dest.y == o.dest.y && dest.w == o.dest.w && dest.h == o.dest.h &&
         tint == o.tint && opaque == o.opaque && flip == o.flip && strip == o.strip;
}

bool FramePainter::Paint(const Engine& engine, const std::vector<DrawItem>& drawn, const Letterbox& box, int width,
                         int height, bool force, const std::function<void()>& beforePresent) {
  if (box.playArea() != box_.playArea() || box.strip != box_.strip || width != width_ || height != height_)
    repaintAll_ = true;
  box_ = box;
  width_ = width;
  height_ = height;
  std::vector<Blit> blits = CollectBlits(engine, drawn);
  texts_.EndFrame();
  sprites_.EndFrame();
  if (!repaintAll_ && !force && blits == shown_) return false;
  bool whole = repaintAll_ || !software_;
  SDL_Rect area = whole ? SDL_Rect{0, 0, width_, height_} : ChangedArea(blits);
  if (whole) PaintBars();
  PaintRegion(box_.playArea(), false, engine.mainCamera().background, blits, area);
  if (!box_.strip.empty()) PaintRegion(box_.strip, true, {kBars.r, kBars.g, kBars.b, kBars.a}, blits, area);
  beforePresent();
  Present(area);
  shown_ = std::move(blits);
  repaintAll_ = false;
  return true;
}

void FramePainter::PaintBars() const {
  SDL_Renderer* r = &renderer_;
  const PixelRect c = box_.content();
  SDL_RenderSetClipRect(r, nullptr);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(r, kBars.r, kBars.g, kBars.b, kBars.a);
  // Only the bars are cleared: the play area and the strip are painted over. On a CPU renderer
  // every full-window fill costs as much as the whole board.
  const SDL_Rect bars[4] = {{0, 0, width_, c.y},
                            {0, c.y + c.height, width_, height_ - c.y - c.height},
                            {0, c.y, c.x, c.height},
                            {c.x + c.width, c.y, width_ - c.x - c.width, c.height}};
  for (const SDL_Rect& bar : bars)
    if (bar.w > 0 && bar.h > 0) SDL_RenderFillRect(r, &bar);
}

std::vector<FramePainter::Blit> FramePainter::CollectBlits(const Engine& engine,
                                                           const std::vector<DrawItem>& drawn) const {
  std::vector<Blit> blits;
  std::vector<SDL_FRect> opaque[2];  // what the copies collected so far cover for certain: play area, strip
  const Camera& camera = engine.mainCamera();
  // Nearest first, so that a sprite wholly behind an opaque one (the other theme's background)
  // is neither drawn nor even decoded.
  for (auto item = drawn.rbegin(); item != drawn.rend(); ++item) {
    const Transform& t = item->object->transform;
    Vector3 scale = t.lossyScale();
    if (scale.x == 0 || scale.y == 0) continue;
    Vector2 s = camera.WorldToScreenPoint(item->position);
    SDL_FPoint center{box_.x + s.x, box_.y + box_.height - s.y};
    std::size_t before = blits.size();
    // The play area and the banner's strip hide only what lies in them.
    std::vector<SDL_FRect>& hiding = opaque[item->inStrip ? 1 : 0];
    if (auto* sr = dynamic_cast<const SpriteRenderer*>(item->component))
      AddSpriteBlit(sr->sprite, sr->color, center, scale, hiding, blits);
    else if (auto* ui = dynamic_cast<const UiImage*>(item->component))
      AddSpriteBlit(ui->sprite, ui->color, center, scale, hiding, blits);
    else if (auto* text = dynamic_cast<const Text*>(item->component))
      AddTextBlits(*text, center, scale, blits);
    if (blits.size() == before) continue;
    for (std::size_t i = before; i < blits.size(); ++i) blits[i].strip = item->inStrip;
    std::reverse(blits.begin() + static_cast<std::ptrdiff_t>(before), blits.end());
    const Blit& added = blits.back();
    if (added.opaque && added.flip == 0) hiding.push_back(added.dest);
  }
  std::reverse(blits.begin(), blits.end());
  return blits;
}

void FramePainter::AddBlit(SDL_Texture* texture, SDL_FPoint center, float w, float h, Color32 tint, bool opaque,
                           std::vector<Blit>& blits) const {
  int flip = (w < 0 ? SDL_FLIP_HORIZONTAL : 0) | (h < 0 ? SDL_FLIP_VERTICAL : 0);
  w = std::abs(w);
  h = std::abs(h);
  blits.push_back({texture, {center.x - w / 2, center.y - h / 2, w, h}, tint, opaque && tint.a == 255, flip, false});
}

void FramePainter::AddSpriteBlit(const Sprite& sprite, Color32 tint, SDL_FPoint center, Vector3 scale,
                                 const std::vector<SDL_FRect>& opaque, std::vector<Blit>& blits) const {
  if (!sprite || tint.a == 0) return;
  const SpriteTextures::Image* image = sprites_.Find(sprite.name);
  if (!image) return;
  float factor = PixelsPerUnit() / kSpritePixelsPerUnit;
  float w = image->width * factor * scale.x, h = image->height * factor * scale.y;
  const int pixelsWide = static_cast<int>(std::lround(std::abs(w)));
  const int pixelsHigh = static_cast<int>(std::lround(std::abs(h)));
  // An image of exactly the rectangle's size is copied at its own size, on whole pixels: a
  // rectangle one pixel off would make the renderer resample it after all.
  auto snap = [&](int width, int height) {
    w = std::copysign(static_cast<float>(width), w);
    h = std::copysign(static_cast<float>(height), h);
    center = {std::round(center.x - std::abs(w) / 2) + std::abs(w) / 2,
              std::round(center.y - std::abs(h) / 2) + std::abs(h) / 2};
  };
  if (sprites_.preScales() || (pixelsWide == image->width && pixelsHigh == image->height)) snap(pixelsWide, pixelsHigh);
  SDL_FRect dest{center.x - std::abs(w) / 2, center.y - std::abs(h) / 2, std::abs(w), std::abs(h)};
  for (const SDL_FRect& cover : opaque)
    if (cover.x <= dest.x && cover.y <= dest.y && cover.x + cover.w >= dest.x + dest.w &&
        cover.y + cover.h >= dest.y + dest.h)
      return;  // wholly hidden
  bool tinted = false;
  const SpriteTextures::Entry& e = sprites_.GetSized(sprite.name, pixelsWide, pixelsHigh, tint, tinted);
  if (!e.texture) return;
  if (tinted) tint = {255, 255, 255, tint.a};
  if (e.width == pixelsWide && e.height == pixelsHigh) snap(e.width, e.height);
  AddBlit(e.texture, center, w, h, tint, e.opaque, blits);
}

void FramePainter::AddTextBlits(const Text& text, SDL_FPoint center, Vector3 scale, std::vector<Blit>& blits) const {
  if (text.text.empty() || text.color.a == 0) return;
  // `size` is the height of a line; the font is rendered at the pixel size whose lines are
  // that high, so they stay sharp and cost a plain copy.
  float lineHeight = text.size * std::abs(scale.y) * PixelsPerUnit();
  int pixelSize = texts_.PixelSizeForLineHeight(lineHeight);
  if (pixelSize < 1) return;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.text.find('\n', start);
    lines.push_back(text.text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  Color32 color{text.color.r, text.color.g, text.color.b, 255};
  float room = text.maxWidth * std::abs(scale.x) * PixelsPerUnit();
  auto measure = [&](const std::string& line, int size) {
    return static_cast<float>(texts_.Get(line, size, color).width);
  };
  // The block of lines is centred on the object; each line is centred on it or starts at it.
  float top = center.y - lineHeight * lines.size() / 2;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FittedLine fitted = FitLine(lines[i], pixelSize, room, measure);
    const TextTextures::Line& line = texts_.Get(fitted.text, fitted.pixelSize, color);
    if (!line.texture) continue;
    float halfWidth = text.align == TextAlign::Left ? line.width / 2.0f : 0;
    SDL_FPoint lineCenter{std::round(center.x + halfWidth), std::round(top + lineHeight * (i + 0.5f))};
    AddBlit(line.texture, lineCenter, static_cast<float>(line.width), static_cast<float>(line.height),
            {255, 255, 255, text.color.a}, false, blits);
  }
}

SDL_Rect FramePainter::ChangedArea(const std::vector<Blit>& blits) const {
  // Where the two frames differ: every copy that is not the same in both, where it was and
  // where it is now. Frames differ mostly in a few copies at the same places in the list.
  float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
  auto grow = [&](const SDL_FRect& d) {
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + d.w);
    bottom = std::max(bottom, d.y + d.h);
  };
  std::size_t common = std::min(blits.size(), shown_.size());
  for (std::size_t i = 0; i < common; ++i)
    if (!(blits[i] == shown_[i])) {
      grow(blits[i].dest);
      grow(shown_[i].dest);
    }
  for (std::size_t i = common; i < blits.size(); ++i) grow(blits[i].dest);
  for (std::size_t i = common; i < shown_.size(); ++i) grow(shown_[i].dest);
  // A pixel more on every side: scaled copies blend into their neighbours.
  const PixelRect c = box_.content();
  int x0 = std::max(c.x, static_cast<int>(std::floor(left)) - 1);
  int y0 = std::max(c.y, static_cast<int>(std::floor(top)) - 1);
  int x1 = std::min(c.x + c.width, static_cast<int>(std::ceil(right)) + 1);
  int y1 = std::min(c.y + c.height, static_cast<int>(std::ceil(bottom)) + 1);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void FramePainter::PaintRegion(const PixelRect& region, bool strip, Color32 background, const std::vector<Blit>& blits,
                               SDL_Rect area) const {
  SDL_Renderer* r = &renderer_;
  // The scene is drawn inside the play area only, as on the phone whose screen it stands for; the
  // banner only inside its strip.
  SDL_Rect bounds{region.x, region.y, region.width, region.height};
  SDL_Rect clip;
  if (!SDL_IntersectRect(&bounds, &area, &clip)) return;
  auto covers = [&](const Blit& b) {
    return b.strip == strip && b.opaque && b.flip == 0 && b.dest.x <= clip.x && b.dest.y <= clip.y &&
           b.dest.x + b.dest.w >= clip.x + clip.w && b.dest.y + b.dest.h >= clip.y + clip.h;
  };
  std::size_t first = 0;
  bool covered = false;
  for (std::size_t i = blits.size(); i-- > 0;)
    if (covers(blits[i])) {
      first = i;
      covered = true;
      break;
    }
  // Without bars and changes the window's edge clips already; a clip rectangle would only slow the copies.
  bool whole = clip.x == 0 && clip.y == 0 && clip.w == width_ && clip.h == height_;
  SDL_RenderSetClipRect(r, whole ? nullptr : &clip);
  if (!covered) {
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, background.r, background.g, background.b, background.a);
    SDL_RenderFillRect(r, &clip);
  }
  SDL_FRect clipF{static_cast<float>(clip.x), static_cast<float>(clip.y), static_cast<float>(clip.w),
                  static_cast<float>(clip.h)};
  for (std::size_t i = first; i < blits.size(); ++i) {
    const Blit& b = blits[i];
    if (b.strip != strip) continue;
    SDL_FRect overlap;
    if (!SDL_IntersectFRect(&b.dest, &clipF, &overlap)) continue;
    SDL_SetTextureColorMod(b.texture, b.tint.r, b.tint.g, b.tint.b);
    SDL_SetTextureAlphaMod(b.texture, b.tint.a);
    // An opaque image drawn at full alpha covers what lies below: a copy, not a blend.
    SDL_SetTextureBlendMode(b.texture, b.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    // The plain copy where nothing is mirrored: the software renderer's general path makes
    // temporary surfaces on every call.
    if (b.flip == 0)
      SDL_RenderCopyF(r, b.texture, nullptr, &b.dest);
    else
      SDL_RenderCopyExF(r, b.texture, nullptr, &b.dest, 0, nullptr, static_cast<SDL_RendererFlip>(b.flip));
  }
}

void FramePainter::Present(SDL_Rect area) const {
  SDL_Renderer* r = &renderer_;
  bool whole = area.x == 0 && area.y == 0 && area.w == width_ && area.h == height_;
  if (!software_ || whole) {
    SDL_RenderPresent(r);
    return;
  }
  // The software renderer draws straight into the window's surface: sending only the changed
  // rectangle to the display spares copying the whole window every frame.
  SDL_RenderFlush(r);
  if (area.w > 0 && area.h > 0) SDL_UpdateWindowSurfaceRects(&window_, &area, 1);
}

}  // namespace platform
