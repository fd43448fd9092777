/*
 * Start places the pages, reads the level reached and opens or locks each tile by it. Update then
 * acts on taps: the page buttons set a target that the pages approach over the following frames, a
 * level tile stores its number and loads the game scene, and the back button or key loads the
 * scene named in the preferences. SetColor uses the children, names and components that CheckScene
 * tests without testing them again, so it needs a scene that passed.
 */
#include "menus/stage_scene_controller.h"

#include "menus/back_button.h"
#include "platform/engine/engine.h"
#include "platform/engine/tap.h"
#include "puzzle/progress_file.h"
#include "words/decimal_text.h"
#include "words/preference_keys.h"

namespace menus {

void StageSceneController::VisitFields(platform::FieldVisitor& f) {
  f.Editor("stages", stages);
  f.Code("choice", choice);
  f.Code("level", level);
  f.Code("changeStage", changeStage);
  f.Code("targetPosition", targetPosition);
}

std::string StageSceneController::CheckScene() const {
  const platform::Transform& pages = stages->transform;
  // More pages than kPageCount are accepted, but neither the check nor SetColor looks at the extra
  // ones.
  if (pages.childCount() < kPageCount)
    return "\"" + stages->name + "\" (stages) needs " + std::to_string(kPageCount) + " pages as children, has " +
           std::to_string(pages.childCount());
  for (int p = 0; p < kPageCount; ++p) {
    const platform::Transform& page = *pages.GetChild(p);
    // The children that are not tiles must come last on a page, since the loop leaves out the
    // final kOtherChildrenPerPage by index. SetColor counts the same way, so the two limits have
    // to change together.
    for (int i = 0; i < page.childCount() - kOtherChildrenPerPage; ++i) {
      const platform::SceneObject& tile = page.GetChild(i)->gameObject();
      std::string where = "level tile \"" + tile.name + "\" on page \"" + page.gameObject().name + "\"";
      if (!words::ParseDecimal32(tile.name)) return where + " is not named by its level number";
      if (!tile.GetComponent<platform::BoxCollider2D>()) return where + " has no collider";
      if (!tile.GetComponent<platform::SpriteRenderer>()) return where + " has no sprite";
    }
  }
  return {};
}

void StageSceneController::Start() {
  stages->transform.SetPosition({0, 0, -1});
  // Must precede SetColor, which compares every tile with `level`.
  level = GetLevel();
  SetColor();
}

// The same reader as the single-player scene's, so both agree on every file, a damaged one included.
std::int32_t StageSceneController::GetLevel() {
  platform::Engine& e = engine();
  return puzzle::LoadProgress(puzzle::ProgressFilePath(e.persistentDataPath()), e.prefs(), e.log());
}

void StageSceneController::SetColor() {
  for (int p = 0; p < kPageCount; ++p) {
    const platform::Transform& page = *stages->transform.GetChild(p);
    for (int i = 0; i < page.childCount() - kOtherChildrenPerPage; ++i) {
      platform::SceneObject& tile = page.GetChild(i)->gameObject();
      // The level reached is itself open: with `level` 7, tile 7 can be played and tile 8 is
      // locked.
      bool open = *words::ParseDecimal32(tile.name) <= level;
      // The collider is the actual lock, the tint only shows it: Update does not compare a tapped
      // tile's number with `level`.
      tile.GetComponent<platform::BoxCollider2D>()->enabled = open;
      tile.GetComponent<platform::SpriteRenderer>()->color = open ? kOpenTint : kLockedTint;
    }
  }
}

void StageSceneController::Update() {
  platform::Engine& e = engine();
  if (auto hit = platform::TappedObject(e)) {
    platform::Vector3 at = stages->transform.localPosition;
    if (hit->tag == "next_stage") {
      changeStage = true;
      targetPosition = {at.x - kPageWidth, at.y, -1};
    } else if (hit->tag == "back_stage") {
      targetPosition = {at.x + kPageWidth, at.y, -1};
      changeStage = true;
    } else if (hit->tag == "levelObject") {
      // A tagged object outside the pages was never checked; one without a number starts nothing.
      if (auto number = words::ParseDecimal32(hit->name)) {
        choice = *number;
        // The choice is handed over through the preferences, so it is stored before the scene is
        // loaded.
        e.prefs().SetInt(words::keys::kChoiceLevel, choice);
        e.LoadScene("game1");
      }
    } else if (hit->tag == kBackButtonTag) {
      GoBack();
    }
  }
  if (changeStage) {
    // A reference, unlike the copy in the tap handling above: assigning to it moves the pages.
    platform::Vector3& at = stages->transform.localPosition;
    // The exact test for zero relies on MoveTowards landing on the target instead of passing it.
    // The step is per frame and not scaled by deltaTime, so the slide's duration depends on the
    // frame rate.
    if (platform::Vector3::Distance(at, targetPosition) > 0)
      at = platform::Vector3::MoveTowards(at, targetPosition, kSlideStep);
    else
      changeStage = false;
  }
  if (e.input().GetEscapeDown()) GoBack();
}

void StageSceneController::GoBack() {
  platform::Engine& e = engine();
  e.LoadScene(e.prefs().GetString(words::keys::kPage, words::kDefaultPage));
}

}  // namespace menus
