#pragma once
// StageLocks: what stage selection tells the player beyond open and locked. A locked tile shows
// a lock, and a tap on it answers with a short shake of the lock and the "locked" sound (the
// lock's collider covers the tile, whose own collider is off); a won level shows its best
// result under its number (puzzle/best_results.h).
//
// The scene gives every tile "N" a lock "LockN" (tagged "lockedLevel") and a text "BestN"
// (tagged "bestResult"), kept beside the pages under `stages` so that they slide with them. It
// runs after StageSceneController's start, and takes a tile whose collider that start turned off
// as locked.

#include <string>

#include "platform/engine/behaviour.h"
#include "platform/engine/fields.h"
#include "platform/engine/math.h"
#include "platform/engine/ref.h"

namespace menus {

class StageLocks : public platform::Behaviour {
 public:
  static constexpr float kShakeSeconds = 0.35f;

  std::string_view ClassName() const override { return "StageLocks"; }
  void VisitFields(platform::FieldVisitor& f) override;
  void Start() override;
  void Update() override;

  // Code fields: the lock shaking now and for how much longer.
  platform::Ref<platform::SceneObject> shaking;
  float shakeLeft = 0;

 private:
  void StopShake();
  platform::Vector3 restPosition_;
  platform::AudioClip lockedClip_;
};

}  // namespace menus
