#pragma once
// Every controller class of the game, registered by the name scene files use.

#include "platform/engine/controller_registry.h"

namespace app {

void RegisterControllerTypes(platform::ControllerRegistry& registry);

}  // namespace app
