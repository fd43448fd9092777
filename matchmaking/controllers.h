#pragma once
// The controller classes of this folder, for scene files to name.

namespace platform {
class ControllerRegistry;
}

namespace matchmaking {

void RegisterControllers(platform::ControllerRegistry& registry);

}  // namespace matchmaking
