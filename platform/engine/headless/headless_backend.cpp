/*
 * Turns the oldest queued frame into this frame's touches and key bits, or an empty input once the
 * queue has run dry.
 */
#include "platform/engine/headless/headless_backend.h"

namespace platform {

void HeadlessBackend::ReadInput(Input& input) {
  input.touches.clear();
  input.keysDown = 0;
  if (queued_.empty()) return;
  FrameInput& next = queued_.front();
  input.touches = std::move(next.touches);
  if (next.escapeDown) input.PressKey(Key::Escape);
  for (Key key : next.keys) input.PressKey(key);
  queued_.pop_front();
}

}  // namespace platform
