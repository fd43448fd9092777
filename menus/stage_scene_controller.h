#pragma once
// StageSceneController: stage selection. Three pages of level tiles slide sideways under
// `stages`; tiles up to the highest level reached are open, later ones tinted and untappable.
// A tap on an open tile starts the single-player game at that level; the back key returns to
// the scene that opened stage selection.

#include <cstdint>
#include <string>

#include "platform/engine/behaviour.h"
#include "platform/engine/fields.h"
#include "platform/engine/math.h"
#include "platform/engine/ref.h"
#include "platform/engine/scene_object.h"

namespace menus {

class StageSceneController : public platform::Behaviour {
 public:
  static constexpr int kPageCount = 3;
  // The last children of a page that are not level tiles (heading, page-turn buttons, ...).
  static constexpr int kOtherChildrenPerPage = 4;
  // How far apart the pages lie, and how far one slide moves `stages`.
  static constexpr float kPageWidth = 6.3f;
  // The slide's step in every frame; deliberately not scaled by the frame time.
  static constexpr float kSlideStep = 0.7f;
  static constexpr platform::Color32 kLockedTint{160, 155, 175, 255};
  static constexpr platform::Color32 kOpenTint{255, 255, 255, 255};

  std::string_view ClassName() const override { return "StageSceneController"; }
  void VisitFields(platform::FieldVisitor& f) override;
  // Refuses a scene whose `stages` has fewer than three pages, or a page whose tile is not named
  // by a level number or lacks its box collider or sprite renderer.
  std::string CheckScene() const override;
  void Start() override;
  void Update() override;

  // The highest level reached, read from the progress file; creates the file holding 0 when
  // it is missing.
  std::int32_t GetLevel();
  // Opens every tile whose level is at most `level` (collider on, own colours) and locks the
  // rest (collider off, greyed violet tint).
  void SetColor();

  platform::Ref<platform::SceneObject> stages;  // the parent of the three pages
  std::int32_t choice = 0;                      // level of the last tapped tile
  std::int32_t level = 0;                       // highest level reached
  bool changeStage = false;                     // a page slide is running
  platform::Vector3 targetPosition;             // where the slide takes `stages` (local)

 private:
  // The back key and the back button: the scene that opened stage selection.
  void GoBack();
};

}  // namespace menus
