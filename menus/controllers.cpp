#include "menus/controllers.h"

#include "menus/home_scene_controller.h"
#include "menus/scoreboard.h"
#include "menus/stage_scene_controller.h"
#include "platform/engine/controller_registry.h"

namespace menus {

void RegisterControllers(platform::ControllerRegistry& registry) {
  registry.Add<HomeSceneController>("HomeSceneController");
  registry.Add<StageSceneController>("StageSceneController");
  registry.Add<Scoreboard>("Scoreboard");
}

}  // namespace menus
