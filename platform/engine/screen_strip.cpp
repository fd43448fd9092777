/*
 * Picks the strip request for a frame from its draw list, taking the first usable one in drawing
 * order.
 */
#include "platform/engine/screen_strip.h"

#include "platform/engine/camera.h"
#include "platform/engine/draw_order.h"
#include "platform/engine/scene_object.h"

namespace platform {

std::optional<StripRequest> ActiveStrip(const std::vector<DrawItem>& drawn) {
  for (const DrawItem& item : drawn) {
    if (!item.inStrip) continue;
    const auto* strip = item.object->GetComponent<ScreenStrip>();
    // A height of zero or less is passed over and the search continues.
    if (strip && strip->height > 0) return StripRequest{strip->bottom, strip->height / Camera::kWorldHeight};
  }
  return std::nullopt;
}

}  // namespace platform
