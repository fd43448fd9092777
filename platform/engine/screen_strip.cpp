#include "platform/engine/screen_strip.h"

#include "platform/engine/camera.h"
#include "platform/engine/engine.h"

namespace platform {

std::optional<StripRequest> ActiveStrip(const Engine& engine) {
  Ref<ScreenStrip> strip = engine.FindObjectOfType<ScreenStrip>();
  if (!strip || strip->height <= 0) return std::nullopt;
  return StripRequest{strip->bottom, strip->height / Camera::kWorldHeight};
}

}  // namespace platform
