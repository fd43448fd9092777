#pragma once
// HouseAdPanel: the behaviour of a full-screen house ad (an interstitial or a video). It takes
// the taps on the panel and its close button, and plays a video's progress bar over frame time.
//
// A tap on the close button closes the panel in the interface pass, after every behaviour has
// updated, so the tap lands on the panel for the whole frame and never reaches the game beneath.

#include <functional>

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/ref.h"

namespace platform {

class HouseAdPanel : public Behaviour {
 public:
  struct Parts {
    Ref<SceneObject> body;      // the panel: a tap here leaves for the advertiser
    Ref<SceneObject> close;     // the close button
    Ref<SceneObject> progress;  // the bar that fills up (videos only)
    float progressWidth = 0;    // its full width in world units
    Ref<TextMesh> countdown;    // the seconds left (videos only)
  };
  struct Callbacks {
    std::function<void()> closed;     // closed by its button, before the end
    std::function<void()> completed;  // a video played to its end (then closes)
    std::function<void()> tapped;     // the ad itself was tapped
  };

  std::string_view ClassName() const override { return "HouseAdPanel"; }

  void SetParts(Parts parts) { parts_ = std::move(parts); }
  // Shows the panel. A video (`playSeconds` > 0) completes after that many seconds of frame time.
  void Open(float playSeconds, Callbacks callbacks);
  bool IsOpen() const;

  void Update() override;
  void OnInterfacePass() override;

 private:
  void ShowProgress();
  void Close();

  Parts parts_;
  Callbacks callbacks_;
  float playSeconds_ = 0;
  float elapsed_ = 0;
  bool closeTapped_ = false;
};

}  // namespace platform
