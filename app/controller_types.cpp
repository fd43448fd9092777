/*
 * Fills one registry with the controllers of five modules by passing it to the RegisterControllers
 * function of each; GameRuntime calls this before it builds the engine.
 */
#include "app/controller_types.h"

#include "matchmaking/controllers.h"
#include "menus/controllers.h"
#include "puzzle/controllers.h"
#include "race/controllers.h"
#include "services/controllers.h"

namespace app {

void RegisterControllerTypes(platform::ControllerRegistry& registry) {
  puzzle::RegisterControllers(registry);
  menus::RegisterControllers(registry);
  matchmaking::RegisterControllers(registry);
  race::RegisterControllers(registry);
  services::RegisterControllers(registry);
}

}  // namespace app
