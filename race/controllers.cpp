/*
 * Ties the controller name "OnlineGame" to the class that runs the race.
 */
#include "race/controllers.h"

#include "platform/engine/controller_registry.h"
#include "race/online_game.h"

namespace race {

void RegisterControllers(platform::ControllerRegistry& registry) { registry.Add<OnlineGame>("OnlineGame"); }

}  // namespace race
