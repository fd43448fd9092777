#include "matchmaking/controllers.h"

#include "platform/engine/controller_registry.h"

namespace matchmaking {

void RegisterControllers(platform::ControllerRegistry& registry) {}

}  // namespace matchmaking
