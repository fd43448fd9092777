#include "puzzle/controllers.h"

#include "platform/engine/controller_registry.h"
#include "puzzle/game.h"

namespace puzzle {

void RegisterControllers(platform::ControllerRegistry& registry) { registry.Add<game>("game"); }

}  // namespace puzzle
