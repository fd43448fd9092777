#include "puzzle/controllers.h"

#include "platform/engine/controller_registry.h"

namespace puzzle {

void RegisterControllers(platform::ControllerRegistry& registry) {}

}  // namespace puzzle
