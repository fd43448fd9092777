/*
 * Enters the menu controllers in the registry, each under a text equal to its class name. The text
 * is independent of the class: renaming a class does not change the name it is registered under.
 */
#include "menus/controllers.h"

#include "menus/home_scene_controller.h"
#include "menus/how_to_play.h"
#include "menus/menu_focus.h"
#include "menus/scoreboard.h"
#include "menus/settings_panel.h"
#include "menus/stage_locks.h"
#include "menus/stage_scene_controller.h"
#include "platform/engine/controller_registry.h"

namespace menus {

void RegisterControllers(platform::ControllerRegistry& registry) {
  registry.Add<HomeSceneController>("HomeSceneController");
  registry.Add<StageSceneController>("StageSceneController");
  registry.Add<Scoreboard>("Scoreboard");
  registry.Add<MenuFocus>("MenuFocus");
  registry.Add<HowToPlay>("HowToPlay");
  registry.Add<SettingsPanel>("SettingsPanel");
  registry.Add<StageLocks>("StageLocks");
}

}  // namespace menus
