#include "matchmaking/controllers.h"

#include "matchmaking/db_manager.h"
#include "platform/engine/controller_registry.h"

namespace matchmaking {

void RegisterControllers(platform::ControllerRegistry& registry) { registry.Add<DBManager>("DBManager"); }

}  // namespace matchmaking
