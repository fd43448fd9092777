#pragma once
// SettingsPanel: the home scene's settings: sound on or off, the sound volume and reduced
// motion (platform/engine/player_options.h). The panel is opened by the button tagged
// "settingsButton" and closed by its cancel button or the back key; every change is stored and
// holds at once (the next sound plays at the new volume, the next slide jumps or eases).

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/fields.h"
#include "platform/engine/ref.h"

namespace menus {

class SettingsPanel : public platform::Behaviour {
 public:
  // Where the panel stands when shown and when parked beside the screen (world position).
  static constexpr platform::Vector3 kShown{0, 0, -3};
  static constexpr platform::Vector3 kHidden{10, 0, -3};

  std::string_view ClassName() const override { return "SettingsPanel"; }
  void VisitFields(platform::FieldVisitor& f) override;
  void Start() override;
  void Update() override;

  // Editor fields.
  platform::Ref<platform::SceneObject> panel;
  platform::Ref<platform::Text> soundLabel;
  platform::Ref<platform::Text> volumeLabel;
  platform::Ref<platform::Text> motionLabel;

 private:
  bool Shown() const;
  void ShowLabels();
};

}  // namespace menus
