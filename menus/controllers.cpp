#include "menus/controllers.h"

#include "platform/engine/controller_registry.h"

namespace menus {

void RegisterControllers(platform::ControllerRegistry& registry) {}

}  // namespace menus
