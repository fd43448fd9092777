#pragma once
// Letterbox: where the portrait 9:16 play area sits in a window of any size, where a banner
// strip beside it sits, and how a point of the window maps to a point of the play area.

#include <optional>

#include "platform/engine/math.h"

namespace platform {

// A strip of the window kept for a banner: along the play area's top (or bottom) edge, as wide as
// the play area and `share` of its height tall.
struct StripRequest {
  bool bottom = false;
  float share = 0;
  friend bool operator==(const StripRequest&, const StripRequest&) = default;
};

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct Letterbox {
  // The play area in drawable pixels of the window (origin top left, y down).
  int x = 0, y = 0, width = 0, height = 0;
  // The banner strip, touching the play area and never overlapping it; empty when none is kept.
  PixelRect strip;

  // The largest 9:16 area that fits in a drawable of that size, centred; bars fill the rest.
  // With a strip, the area and the strip together fit: the area stays where it would be when the
  // bar on the strip's side has room for the strip, else it shrinks or moves aside for it. A
  // drawable with no area gives an empty play area at its centre.
  static Letterbox Fit(int drawableWidth, int drawableHeight, std::optional<StripRequest> strip = std::nullopt);

  PixelRect playArea() const { return {x, y, width, height}; }
  // The play area and the strip together (the play area alone without a strip).
  PixelRect content() const;

  // A drawable pixel as a screen point of the play area: origin at its bottom left, y up, as the
  // camera expects. Points in the bars and the strip lie outside 0..width, 0..height: the strip
  // continues the play area at its scale, so its points are the camera's view beyond that edge.
  Vector2 ToScreen(float drawableX, float drawableY) const;

 private:
  // The play area with a strip of `share` of its height (none for 0) along one edge.
  static Letterbox Place(int drawableWidth, int drawableHeight, double share, bool bottom);
};

}  // namespace platform
