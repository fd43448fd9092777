#pragma once
// PlayHints: what the single-player board tells the player beside the rules. The level's number
// as players count (1 to 30) stands on the board, and the count turns red and pulses, with its
// icon, in the last 10 seconds of the clock or the last 10 moves of the budget. It reads the
// scene's `game` controller and only changes how the count looks, never what it says; with
// reduced motion it turns red without pulsing.

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/fields.h"
#include "platform/engine/ref.h"

namespace puzzle {

class game;

class PlayHints : public platform::Behaviour {
 public:
  static constexpr float kWarningFrom = 10;
  static constexpr platform::Color32 kWarningColor{222, 46, 58, 255};

  std::string_view ClassName() const override { return "PlayHints"; }
  void VisitFields(platform::FieldVisitor& f) override;
  void Start() override;
  void Update() override;

  // Editor fields.
  platform::Ref<platform::Text> levelText;
  platform::Ref<platform::Text> countText;
  platform::Ref<platform::SceneObject> clockIcon;
  platform::Ref<platform::SceneObject> clickIcon;

  bool warning = false;  // code: the count is in its last 10

 private:
  void Pulse(float grow);

  platform::Ref<game> game_;
  platform::Color32 themeColor_;  // the count's colour as the theme gives it
  platform::Vector3 countScale_, iconScale_;
  float pulseTime_ = 0;
};

}  // namespace puzzle
