/*
 * Adds the controller types to the caller's registry, each under a text key spelled like its class
 * name.
 */
#include "matchmaking/controllers.h"

#include "matchmaking/db_manager.h"
#include "matchmaking/online_game_connection.h"
#include "platform/engine/controller_registry.h"

namespace matchmaking {

void RegisterControllers(platform::ControllerRegistry& registry) {
  registry.Add<DBManager>("DBManager");
  registry.Add<OnlineGameConnection>("OnlineGameConnection");
}

}  // namespace matchmaking
