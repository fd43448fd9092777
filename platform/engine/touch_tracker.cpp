#include "platform/engine/touch_tracker.h"

#include <algorithm>

namespace platform {

namespace {

bool SamePoint(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }

}  // namespace

int TouchTracker::FreeFingerId() const {
  // The mouse is finger 0 when it is down; fingers take the lowest id not in use, as a phone does.
  for (int id = 0;; ++id) {
    bool used = std::any_of(pointers_.begin(), pointers_.end(), [id](const Pointer& p) { return p.fingerId == id; });
    if (!used) return id;
  }
}

void TouchTracker::Press(std::int64_t pointer, Vector2 position) {
  auto it = std::find_if(pointers_.begin(), pointers_.end(), [pointer](const Pointer& p) { return p.id == pointer; });
  if (it != pointers_.end()) {
    // A pointer pressed again before its release was reported: let the release go out first.
    if (!it->released && !it->canceled) return;
  }
  Pointer p;
  p.id = pointer;
  p.fingerId = FreeFingerId();
  p.position = position;
  if (pointer == kMouse)
    pointers_.insert(pointers_.begin(), p);
  else
    pointers_.push_back(p);
}

void TouchTracker::Move(std::int64_t pointer, Vector2 position) {
  for (Pointer& p : pointers_) {
    if (p.id != pointer || p.released || p.canceled) continue;
    if (!SamePoint(p.position, position)) p.moved = true;
    p.position = position;
  }
}

void TouchTracker::Release(std::int64_t pointer, Vector2 position) {
  for (Pointer& p : pointers_) {
    if (p.id != pointer || p.released || p.canceled) continue;
    p.position = position;
    p.released = true;
  }
}

void TouchTracker::CancelAll() {
  for (Pointer& p : pointers_) p.canceled = true;
}

std::vector<Touch> TouchTracker::NextFrame() {
  std::vector<Touch> touches;
  std::vector<Pointer> next;
  for (Pointer& p : pointers_) {
    Touch t;
    t.fingerId = p.fingerId;
    t.position = p.position;
    if (!p.reported && !p.canceled) {
      // A touch always begins in a frame of its own, even when it was lifted already.
      t.phase = TouchPhase::Began;
      p.reported = true;
      p.moved = false;
      next.push_back(p);
    } else if (p.canceled) {
      if (!p.reported) continue;  // never seen by the game: nothing to cancel
      t.phase = TouchPhase::Canceled;
    } else if (p.released) {
      t.phase = TouchPhase::Ended;
    } else {
      t.phase = p.moved ? TouchPhase::Moved : TouchPhase::Stationary;
      p.moved = false;
      next.push_back(p);
    }
    touches.push_back(t);
  }
  pointers_ = std::move(next);
  return touches;
}

}  // namespace platform
