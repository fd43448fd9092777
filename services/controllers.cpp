#include "services/controllers.h"

#include "platform/engine/controller_registry.h"
#include "services/ad_manager.h"

namespace services {

void RegisterControllers(platform::ControllerRegistry& registry) { registry.Add<AdManager>("AdManager"); }

}  // namespace services
