/*
 * Converts between pixels and world units, using one scale taken from the height for both axes.
 */
#include "platform/engine/camera.h"

namespace platform {

void Camera::SetScreenSize(int width, int height) {
  // Keeps the old size, since a zero height would divide by zero below.
  if (width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
}

Vector3 Camera::ScreenToWorldPoint(Vector2 screen) const {
  // At 1080x1920, pixel (540, 1920) becomes world (0, 5).
  float unitsPerPixel = kWorldHeight / static_cast<float>(height_);
  return {(screen.x - width_ / 2.0f) * unitsPerPixel, (screen.y - height_ / 2.0f) * unitsPerPixel, 0};
}

Vector2 Camera::WorldToScreenPoint(Vector3 world) const {
  float pixelsPerUnit = static_cast<float>(height_) / kWorldHeight;
  return {world.x * pixelsPerUnit + width_ / 2.0f, world.y * pixelsPerUnit + height_ / 2.0f};
}

}  // namespace platform
