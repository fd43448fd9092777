/*
 * Start decides once which locks and best results are visible, matching each tagged object to its
 * tile by name and reading the tile's collider. Update answers taps on locks and moves the shaking
 * one along a fading sine wave. `shaking`, `shakeLeft` and `restPosition_` belong together, and
 * StopShake ends a shake by putting the lock back.
 */
#include "menus/stage_locks.h"

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/player_options.h"
#include "platform/engine/tap.h"
#include "puzzle/best_results.h"
#include "words/decimal_text.h"

namespace menus {

namespace {

constexpr const char* kLockTag = "lockedLevel";
constexpr const char* kBestResultTag = "bestResult";
constexpr const char* kLockPrefix = "Lock";
constexpr const char* kBestPrefix = "Best";
// Sideways, in the lock's own units, at the start of the shake; it dies away to nothing.
constexpr float kShakeWidth = 0.25f;
constexpr float kShakeRadiansPerSecond = 55;

}  // namespace

void StageLocks::VisitFields(platform::FieldVisitor& f) {
  f.Code("shaking", shaking);
  f.Code("shakeLeft", shakeLeft);
}

void StageLocks::Start() {
  platform::Engine& e = engine();
  lockedClip_ = e.LoadClip("locked");
  puzzle::BestResults best = puzzle::LoadBestResults(puzzle::BestResultsPath(e.persistentDataPath()), e.log());
  for (platform::SceneObject* o : e.ObjectsInOrder(true)) {
    bool lock = o->tag == kLockTag;
    if (!lock && o->tag != kBestResultTag) continue;
    // "Lock7" and "Best7" belong to the tile named "7".
    const std::string prefix = lock ? kLockPrefix : kBestPrefix;
    // A wrong prefix or a missing number leaves `level` empty; tile and collider are then null and
    // the object is hidden below.
    auto level = o->name.rfind(prefix, 0) == 0 ? words::ParseDecimal32(o->name.substr(prefix.size())) : std::nullopt;
    auto tile = level ? e.Find(std::to_string(*level)) : nullptr;
    auto* collider = tile ? tile->GetComponent<platform::BoxCollider2D>() : nullptr;
    bool locked = collider && !collider->enabled;
    if (lock) {
      o->SetActive(locked);
      continue;
    }
    // A locked tile shows no result even if one is stored; end() stands for every case without a
    // text.
    auto found = collider && !locked ? best.find(*level) : best.end();
    o->SetActive(found != best.end());
    if (auto* text = o->GetComponent<platform::Text>())
      text->text = found != best.end() ? found->second.Describe() : "";
  }
}

void StageLocks::Update() {
  platform::Engine& e = engine();
  auto hit = platform::TappedObject(e);
  if (hit && hit->tag == kLockTag) {
    // Has to come before the rest position is read: on a second tap in mid-shake, the displaced
    // position would otherwise be saved as the place to return to.
    StopShake();
    e.PlaySound(lockedClip_);
    if (!platform::ReadPlayerOptions(e.prefs()).reducedMotion) {
      shaking = hit;
      shakeLeft = kShakeSeconds;
      restPosition_ = hit->transform.localPosition;
    }
  }
  if (!shaking) return;
  shakeLeft -= e.deltaTime();
  if (shakeLeft <= 0) {
    StopShake();
    return;
  }
  float elapsed = kShakeSeconds - shakeLeft;
  // With 0.175 s left the width is 0.25 × 0.5 = 0.125 and the sine of 0.175 × 55 = 9.625 is about
  // -0.2, so the lock stands about 0.025 to the left.
  float offset = kShakeWidth * (shakeLeft / kShakeSeconds) * std::sin(elapsed * kShakeRadiansPerSecond);
  shaking->transform.localPosition = {restPosition_.x + offset, restPosition_.y, restPosition_.z};
}

void StageLocks::StopShake() {
  if (shaking) shaking->transform.localPosition = restPosition_;
  shaking = nullptr;
  shakeLeft = 0;
}

}  // namespace menus
