/*
 * What a frame's input may do depends on `shown`: while it is true, a new touch or key can only
 * close the lesson, and while it is false, only a tap on the help button can open it. `shown` and
 * the overlay's active state change together.
 */
#include "menus/how_to_play.h"

#include "platform/engine/engine.h"
#include "platform/engine/tap.h"

namespace menus {

void HowToPlay::VisitFields(platform::FieldVisitor& f) {
  f.Editor("overlay", overlay);
  f.Code("shown", shown);
}

void HowToPlay::Start() {
  platform::Engine& e = engine();
  shown = e.settings().Get(kFirstStartHelpSetting) == "1" && e.prefs().GetInt(kHowToPlaySeenKey, 0) == 0;
  overlay->SetActive(shown);
}

void HowToPlay::Update() {
  platform::Engine& e = engine();
  const platform::Input& input = e.input();
  bool began = input.touchCount() > 0 && input.GetTouch(0).phase == platform::TouchPhase::Began;
  if (shown) {
    // The overlay's collider covers the play area, so the tap that dismisses it reaches no button.
    if (began || input.GetKeyDown(platform::Key::Enter) || input.GetKeyDown(platform::Key::Space) ||
        input.GetEscapeDown()) {
      shown = false;
      overlay->SetActive(false);
      e.prefs().SetInt(kHowToPlaySeenKey, 1);
    }
    // Leaving here keeps the dismissing tap from being tested against the help button in the same
    // frame.
    return;
  }
  auto hit = platform::TappedObject(e);
  if (hit && hit->tag == "helpButton") {
    shown = true;
    overlay->SetActive(true);
  }
}

}  // namespace menus
