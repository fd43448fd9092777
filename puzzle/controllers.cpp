/*
 * Links controller classes to the names used in scene files; changing a string breaks scenes
 * naming it.
 */
#include "puzzle/controllers.h"

#include "platform/engine/controller_registry.h"
#include "puzzle/game.h"
#include "puzzle/play_hints.h"

namespace puzzle {

void RegisterControllers(platform::ControllerRegistry& registry) {
  registry.Add<game>("game");
  registry.Add<PlayHints>("PlayHints");
}

}  // namespace puzzle
