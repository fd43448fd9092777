/*
 * Drives a full-screen ad from opening to its ending. Each frame takes taps and, for a video,
 * advances the clock until it completes; a tap on the close button only sets a flag, which the
 * interface pass acts on. Either ending hides the panel before calling back.
 */
#include "platform/ads/house_ad_panel.h"

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/tap.h"

namespace platform {

void HouseAdPanel::Open(float playSeconds, Callbacks callbacks) {
  callbacks_ = std::move(callbacks);
  playSeconds_ = playSeconds;
  elapsed_ = 0;
  closeTapped_ = false;
  ShowProgress();
  gameObject().SetActive(true);
}

bool HouseAdPanel::IsOpen() const { return gameObject().activeSelf(); }

void HouseAdPanel::Close() { gameObject().SetActive(false); }

void HouseAdPanel::ShowProgress() {
  if (!parts_.progress) return;
  float share = playSeconds_ > 0 ? std::min(elapsed_ / playSeconds_, 1.0f) : 0;
  Transform& bar = parts_.progress->transform;
  // The bar grows from its left end: its centre moves right by half of what it gains.
  bar.localScale.x = share;
  // At share 0.25 and width 6 the centre is at -2.25, so the bar spans -3 to -1.5.
  bar.localPosition.x = -parts_.progressWidth / 2 * (1 - share);
  if (parts_.countdown)
    parts_.countdown->text =
        "Reward in " + std::to_string(static_cast<int>(std::ceil(playSeconds_ - elapsed_ - 1e-4f))) + " s";
}

void HouseAdPanel::Update() {
  if (Ref<SceneObject> hit = TappedObject(engine())) {
    if (hit == parts_.close)
      closeTapped_ = true;
    else if (hit == parts_.body && callbacks_.tapped)
      callbacks_.tapped();
  }
  // A close tap stops the clock, so the same frame cannot also complete the video.
  if (playSeconds_ <= 0 || closeTapped_) return;
  elapsed_ += engine().deltaTime();
  ShowProgress();
  if (elapsed_ >= playSeconds_) {
    Close();
    auto completed = std::move(callbacks_.completed);
    // Cleared before the call, so a callback that reopens the panel keeps its new callbacks.
    callbacks_ = {};
    if (completed) completed();
  }
}

void HouseAdPanel::OnInterfacePass() {
  if (!closeTapped_) return;
  closeTapped_ = false;
  Close();
  auto closed = std::move(callbacks_.closed);
  callbacks_ = {};
  if (closed) closed();
}

}  // namespace platform
