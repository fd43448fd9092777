#pragma once
// ScreenStrip: marks an object (a banner) that is drawn in a strip of the window beside the play
// area instead of inside it. While an active object carries one, the drawing backends keep that
// strip free of the scene: the play area shrinks or moves aside (Letterbox::Fit), so nothing of
// the scene lies under the banner and no world position changes. The strip continues the camera's
// view past the play area's edge at the same scale, so the object stands in the world just beyond
// that edge (at the top, y from 5 to 5 + height) and taps on the strip reach its collider through
// the usual ray cast. Only the object's own images and texts are drawn in the strip.

#include <optional>
#include <vector>

#include "platform/engine/components.h"
#include "platform/engine/letterbox.h"

namespace platform {

struct DrawItem;

class ScreenStrip : public Copyable<ScreenStrip> {
 public:
  bool bottom = false;  // along the bottom edge of the play area instead of the top
  float height = 0;     // in world units
};

// The strip that the first object of a frame's drawing (DrawOrder) with a ScreenStrip asks for,
// if any: an object that draws nothing keeps no strip.
std::optional<StripRequest> ActiveStrip(const std::vector<DrawItem>& drawn);

}  // namespace platform
