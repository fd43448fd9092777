#include "race/controllers.h"

#include "platform/engine/controller_registry.h"

namespace race {

void RegisterControllers(platform::ControllerRegistry& registry) {}

}  // namespace race
