#include "platform/engine/letterbox.h"

#include <algorithm>
#include <cmath>

namespace platform {

Letterbox Letterbox::Fit(int drawableWidth, int drawableHeight) {
  drawableWidth = std::max(drawableWidth, 0);
  drawableHeight = std::max(drawableHeight, 0);
  Letterbox box;
  // Integer arithmetic keeps the area exactly 9:16 up to a pixel, whichever side limits it.
  if (drawableWidth * 16 >= drawableHeight * 9) {
    box.height = drawableHeight;
    box.width = static_cast<int>(std::lround(drawableHeight * 9.0 / 16.0));
  } else {
    box.width = drawableWidth;
    box.height = static_cast<int>(std::lround(drawableWidth * 16.0 / 9.0));
  }
  box.x = (drawableWidth - box.width) / 2;
  box.y = (drawableHeight - box.height) / 2;
  return box;
}

Vector2 Letterbox::ToScreen(float drawableX, float drawableY) const {
  return {drawableX - x, static_cast<float>(y + height) - drawableY};
}

}  // namespace platform
