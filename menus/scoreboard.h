#pragma once
// Scoreboard: the player's online record kept on the phone (games, wins, losses, share of wins,
// star rating as an image), and a notice while the device is offline. The back key goes home.

#include <cstdint>
#include <string>

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/fields.h"
#include "platform/engine/ref.h"
#include "platform/engine/scene_object.h"

namespace menus {

class Scoreboard : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "Scoreboard"; }
  void VisitFields(platform::FieldVisitor& f) override;
  // Refuses a scene whose `starText` has no sprite renderer on itself or a child.
  std::string CheckScene() const override;
  void Start() override;
  void Update() override;

  // Writes the five lines from the figures, then shows the star image for `star`.
  void SetValues();
  // Puts star0 ... star5 into the first sprite renderer on `starText` or its children; any
  // other rating leaves the image as it is.
  void SetStarImage(std::int32_t rating);
  // Whether the device has an internet connection (any reachability but none).
  bool CheckInternet() const;

  platform::Ref<platform::TextMesh> gameText;
  platform::Ref<platform::TextMesh> winText;
  platform::Ref<platform::TextMesh> loseText;
  platform::Ref<platform::TextMesh> avrText;
  platform::Ref<platform::TextMesh> starText;
  platform::Ref<platform::SceneObject> netText;  // the no-connection notice
  platform::Sprite star0, star1, star2, star3, star4, star5;

  std::int32_t game = 0;
  std::int32_t win = 0;
  std::int32_t lose = 0;
  std::int32_t avr = 0;
  std::int32_t star = 0;
};

}  // namespace menus
