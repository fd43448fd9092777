#pragma once
// The main camera: orthographic, centred on the world origin, 10 world units tall, with the
// screen's aspect ratio (the window keeps it at 9:16, portrait).

#include "platform/engine/math.h"

namespace platform {

class Camera {
 public:
  static constexpr float kWorldHeight = 10;

  // The screen size in pixels; the backend sets it.
  void SetScreenSize(int width, int height);
  int screenWidth() const { return width_; }
  int screenHeight() const { return height_; }
  float worldWidth() const { return kWorldHeight * width_ / height_; }

  // A screen point (pixels, origin bottom left) as a world point on the plane z = 0.
  Vector3 ScreenToWorldPoint(Vector2 screen) const;
  Vector2 WorldToScreenPoint(Vector3 world) const;

  // The colour behind everything.
  Color32 background{20, 22, 30, 255};

 private:
  int width_ = 1080;
  int height_ = 1920;
};

}  // namespace platform
