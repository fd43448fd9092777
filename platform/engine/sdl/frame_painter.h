#pragma once
// FramePainter: draws the scene into the window, and only what changed. A frame is a list of
// texture copies in drawing order; when it equals the one the window shows, nothing is drawn and
// nothing presented. On the software renderer only the rectangle where the two differ is drawn
// again and sent to the display; a graphics card's back buffer is undefined after a present, so
// there a changed frame is drawn whole. Internal to the window backend (it includes SDL).

#include <functional>
#include <vector>

#include <SDL.h>

#include "platform/engine/camera.h"
#include "platform/engine/components.h"
#include "platform/engine/draw_order.h"
#include "platform/engine/letterbox.h"

namespace platform {

class Engine;
class SpriteTextures;
class TextTextures;

class FramePainter {
 public:
  FramePainter(SDL_Window& window, SDL_Renderer& renderer, bool software, SpriteTextures& sprites, TextTextures& texts);

  // The next frame is drawn whole: the window has a new size, or was uncovered.
  void RepaintAll() { repaintAll_ = true; }

  // Draws the scene into the play area of `box` and the banner into its strip (within a drawable
  // of `width` x `height`) unless that would show what the window shows and `force` is false. `beforePresent` runs
  // between drawing and presenting (a screenshot). Returns whether a frame was presented.
  bool Paint(const Engine& engine, const std::vector<DrawItem>& drawn, const Letterbox& box, int width, int height,
             bool force, const std::function<void()>& beforePresent);

 private:
  struct Blit {
    SDL_Texture* texture;
    SDL_FRect dest;
    Color32 tint;
    bool opaque;
    int flip;
    bool strip;  // drawn in the banner strip, not the play area
    bool operator==(const Blit& o) const;
  };

  std::vector<Blit> CollectBlits(const Engine& engine, const std::vector<DrawItem>& drawn) const;
  void AddBlit(SDL_Texture* texture, SDL_FPoint center, float w, float h, Color32 tint, bool opaque,
               std::vector<Blit>& blits) const;
  // Adds the sprite's copy unless it lies wholly inside one of the `opaque` rectangles.
  void AddSpriteBlit(const Sprite& sprite, Color32 tint, SDL_FPoint center, Vector3 scale,
                     const std::vector<SDL_FRect>& opaque, std::vector<Blit>& blits) const;
  void AddTextBlits(const Text& text, SDL_FPoint center, Vector3 scale, std::vector<Blit>& blits) const;
  void PaintBars() const;
  SDL_Rect ChangedArea(const std::vector<Blit>& blits) const;
  void PaintRegion(const PixelRect& region, bool strip, Color32 background, const std::vector<Blit>& blits,
                   SDL_Rect area) const;
  void Present(SDL_Rect area) const;
  float PixelsPerUnit() const { return box_.height / Camera::kWorldHeight; }

  SDL_Window& window_;
  SDL_Renderer& renderer_;
  bool software_;
  SpriteTextures& sprites_;
  TextTextures& texts_;
  Letterbox box_;
  int width_ = 0, height_ = 0;
  // What the window shows now. Its textures were used by the last frame, so the caches have not
  // released them, and a pointer that compares equal is the same image.
  std::vector<Blit> shown_;
  bool repaintAll_ = true;
};

}  // namespace platform
