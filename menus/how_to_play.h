#pragma once
// HowToPlay: the home scene's short lesson, an overlay drawn with the game's own squares and
// buttons. It shows on the first start (when the setting "firstStartHelp" is "1", as the game
// window sets it, and the lesson was never dismissed), is dismissed by a tap anywhere or by
// Enter, Space or Escape, and comes back from the "?" button (tag "helpButton"). Dismissing it
// stores the preference "howToPlaySeen", so it shows once.
//
// The overlay is tagged "modal": while it is up, the menu's focus ring stands aside.

#include "platform/engine/behaviour.h"
#include "platform/engine/fields.h"
#include "platform/engine/ref.h"

namespace menus {

inline constexpr const char* kFirstStartHelpSetting = "firstStartHelp";
// int: 1 once the player dismissed the lesson.
inline constexpr const char* kHowToPlaySeenKey = "howToPlaySeen";
inline constexpr const char* kModalTag = "modal";

class HowToPlay : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "HowToPlay"; }
  void VisitFields(platform::FieldVisitor& f) override;
  void Start() override;
  void Update() override;

  platform::Ref<platform::SceneObject> overlay;  // editor: the object "howToPlay"
  bool shown = false;                            // code
};

}  // namespace menus
