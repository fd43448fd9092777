#include "services/controllers.h"

#include "platform/engine/controller_registry.h"

namespace services {

void RegisterControllers(platform::ControllerRegistry& registry) {}

}  // namespace services
