#include "platform/engine/headless/headless_backend.h"

namespace platform {

void HeadlessBackend::ReadInput(Input& input) {
  input.touches.clear();
  input.escapeDown = false;
  if (queued_.empty()) return;
  input.touches = std::move(queued_.front().touches);
  input.escapeDown = queued_.front().escapeDown;
  queued_.pop_front();
}

}  // namespace platform
