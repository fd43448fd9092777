#include "platform/engine/behaviour.h"

#include "platform/engine/engine.h"

namespace platform {

void Behaviour::StartRoutine(std::function<bool()> step) {
  // The first step runs at once; a routine that is done after it never waits.
  if (step()) return;
  routines_.push_back({std::move(step), engine().frameCount()});
}

}  // namespace platform
