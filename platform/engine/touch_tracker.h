#pragma once
// TouchTracker: turns pointer events (mouse buttons, fingers on a touch screen) into the
// engine's touches with phases, one frame at a time. The mouse is always the first touch.
// A press and release that both arrive before one frame still give that frame a Began and the
// next frame an Ended, so a quick click is never lost.

#include <cstdint>
#include <vector>

#include "platform/engine/input.h"

namespace platform {

class TouchTracker {
 public:
  // The pointer id of the mouse; touch-screen fingers use their own ids.
  static constexpr std::int64_t kMouse = -1;

  // Events as they arrive, positions in screen pixels of the play area. A press of a pointer
  // already down, or a move or release of one that is not, is ignored.
  void Press(std::int64_t pointer, Vector2 position);
  void Move(std::int64_t pointer, Vector2 position);
  void Release(std::int64_t pointer, Vector2 position);
  // Every touch ends as Canceled in the next frame (the window was hidden, the app paused).
  void CancelAll();

  // The touches of the frame about to run, and moves the tracker on to the next frame.
  std::vector<Touch> NextFrame();

  bool empty() const { return pointers_.empty(); }

 private:
  struct Pointer {
    std::int64_t id = 0;
    int fingerId = 0;
    Vector2 position;
    bool reported = false;  // its Began has gone out
    bool moved = false;
    bool released = false;
    bool canceled = false;
  };
  int FreeFingerId() const;

  std::vector<Pointer> pointers_;  // the mouse first, then fingers in the order they came down
};

}  // namespace platform
