#pragma once
// MenuFocus: keyboard play of a menu scene. A ring shows the button in focus; Tab goes through
// the buttons in reading order (top to bottom, left to right), the arrow keys to the nearest
// button on that side, and Enter or Space taps the button in focus, through the same tap handling
// as a finger. The ring shows from the first key press and hides at the next real touch.
//
// A button is any active, tagged object with an enabled collider that a tap at its centre would reach:
// hidden, covered and parked-off-screen objects are passed by, so a panel over the menu takes
// the focus to its own buttons.
//
// On a game board the keys belong to the board while it is played: there `panels` names the
// panels (pause, result) whose buttons the focus serves, and it acts only while one is shown
// (or a full-screen ad, whose close button it serves).
// An empty list serves every button of the scene, as a menu wants.

#include <string>
#include <vector>

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/fields.h"
#include "platform/engine/input.h"
#include "platform/engine/ref.h"

namespace menus {

class MenuFocus : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "MenuFocus"; }
  void VisitFields(platform::FieldVisitor& f) override;
  void Start() override;
  void Update() override;

  platform::Ref<platform::SceneObject> ring;                 // editor: the focus ring, a sprite 2 units a side
  std::vector<platform::Ref<platform::SceneObject>> panels;  // editor: see above

  // Code fields: the object in focus (by name) and whether the ring is shown.
  std::string focused;
  bool visible = false;

 private:
  // The buttons a tap could reach now, in reading order.
  std::vector<platform::Ref<platform::BoxCollider2D>> Buttons() const;
  void Move(platform::Key key, const std::vector<platform::Ref<platform::BoxCollider2D>>& buttons);
  void PlaceRing(const std::vector<platform::Ref<platform::BoxCollider2D>>& buttons);
};

}  // namespace menus
