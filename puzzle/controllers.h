#pragma once
// The controller classes of this folder, for scene files to name.

namespace platform {
class ControllerRegistry;
}

namespace puzzle {

void RegisterControllers(platform::ControllerRegistry& registry);

}  // namespace puzzle
