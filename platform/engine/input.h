#pragma once
// Input of one frame: the touches on the screen (screen pixels, origin at the bottom left) and
// whether the Escape key (the phone's back key) went down. A backend fills it at the start of
// every frame; the game only reads it.

#include <vector>

#include "platform/engine/math.h"

namespace platform {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int fingerId = 0;
  Vector2 position;  // screen pixels
  TouchPhase phase = TouchPhase::Began;
};

class Input {
 public:
  int touchCount() const { return static_cast<int>(touches.size()); }
  // The touch at `index` (0 is the first finger); callers check touchCount first.
  const Touch& GetTouch(int index) const { return touches.at(index); }
  // True in the frame in which the Escape (back) key went down.
  bool GetEscapeDown() const { return escapeDown; }

  std::vector<Touch> touches;
  bool escapeDown = false;
};

}  // namespace platform
