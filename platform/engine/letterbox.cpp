/*
 * Computes the play area and its banner strip from the drawable's size, then converts drawable
 * points to play-area points. Fit tries Place with the strip first and takes an empty strip as the
 * sign to place the area alone.
 */
#include "platform/engine/letterbox.h"

#include <algorithm>
#include <cmath>

namespace platform {

Letterbox Letterbox::Fit(int drawableWidth, int drawableHeight, std::optional<StripRequest> strip) {
  drawableWidth = std::max(drawableWidth, 0);
  drawableHeight = std::max(drawableHeight, 0);
  const double share = strip ? std::max(0.0f, strip->share) : 0;
  if (share > 0) {
    Letterbox box = Place(drawableWidth, drawableHeight, share, strip->bottom);
    // A window too small for a strip of one pixel shows the play area alone.
    if (!box.strip.empty()) return box;
  }
  return Place(drawableWidth, drawableHeight, 0, false);
}

Letterbox Letterbox::Place(int drawableWidth, int drawableHeight, double share, bool bottom) {
  Letterbox box;
  // Integer arithmetic keeps the area exactly 9:16 up to a pixel, whichever side limits it.
  if (drawableWidth * 16.0 * (1 + share) >= drawableHeight * 9.0) {
    box.height = static_cast<int>(std::floor(drawableHeight / (1 + share)));
    box.width = static_cast<int>(std::lround(box.height * 9.0 / 16.0));
  } else {
    box.width = drawableWidth;
    box.height = static_cast<int>(std::lround(drawableWidth * 16.0 / 9.0));
  }
  box.x = (drawableWidth - box.width) / 2;
  box.y = (drawableHeight - box.height) / 2;
  // Capped by the rows left beside the area, since both heights are rounded. For 1000x1000 with a
  // top strip of share 0.1, the area is 511x909 and the strip 91 high; the centred y of 45 moves
  // to 91 and the strip starts at 0.
  int stripHeight = std::min(static_cast<int>(std::lround(share * box.height)), drawableHeight - box.height);
  if (share <= 0 || box.width <= 0 || stripHeight <= 0) return box;
  if (bottom) {
    box.y = std::min(box.y, drawableHeight - box.height - stripHeight);
    box.strip = {box.x, box.y + box.height, box.width, stripHeight};
  } else {
    box.y = std::max(box.y, stripHeight);
    box.strip = {box.x, box.y - stripHeight, box.width, stripHeight};
  }
  return box;
}

PixelRect Letterbox::content() const {
  if (strip.empty()) return playArea();
  // The smaller y is the strip's when it lies on top and the play area's when it lies below.
  return {x, std::min(y, strip.y), width, height + strip.height};
}

Vector2 Letterbox::ToScreen(float drawableX, float drawableY) const {
  return {drawableX - x, static_cast<float>(y + height) - drawableY};
}

}  // namespace platform
