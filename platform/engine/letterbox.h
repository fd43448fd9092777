#pragma once
// Letterbox: where the portrait 9:16 play area sits in a window of any size, and how a point
// of the window maps to a point of the play area.

#include "platform/engine/math.h"

namespace platform {

struct Letterbox {
  // The play area in drawable pixels of the window (origin top left, y down).
  int x = 0, y = 0, width = 0, height = 0;

  // The largest 9:16 area centred in a drawable of that size; bars fill the rest. A drawable
  // with no area gives an empty play area at its centre.
  static Letterbox Fit(int drawableWidth, int drawableHeight);

  // A drawable pixel as a screen point of the play area: origin at its bottom left, y up, as the
  // camera expects. Points in the bars lie outside 0..width, 0..height.
  Vector2 ToScreen(float drawableX, float drawableY) const;
};

}  // namespace platform
