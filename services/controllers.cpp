/*
 * Registers the two controllers of this namespace by name, so the registry can find each type from
 * text.
 */
#include "services/controllers.h"

#include "platform/engine/controller_registry.h"
#include "services/ad_manager.h"
#include "services/notification.h"

namespace services {

void RegisterControllers(platform::ControllerRegistry& registry) {
  registry.Add<AdManager>("AdManager");
  registry.Add<Notification>("Notification");
}

}  // namespace services
