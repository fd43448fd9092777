/*
 * Gives tests a behaviour whose fields a scene file can fill and whose counters show which engine
 * callbacks ran. Its target, sprite, count and words are offered as editor fields in VisitFields,
 * while the callbacks only count or record.
 */
#pragma once
// Probe: a test controller that counts the engine's calls and runs hooks the test sets.

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/fields.h"

namespace testing_support {

class Probe : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "Probe"; }
  void VisitFields(platform::FieldVisitor& f) override {
    f.Editor("target", target);
    f.Editor("sprite", sprite);
    f.Editor("count", count);
    f.Editor("words", words);
    f.Code("updates", updates);
  }
  void Awake() override { ++awakes; }
  void Start() override { ++starts; }
  void Update() override {
    // Counted before the hook runs, so a hook sees 1 on the first update. The hook is optional,
    // and calling an empty std::function would throw.
    ++updates;
    if (onUpdate) onUpdate();
  }
  void OnInterfacePass() override { ++passes; }
  void OnApplicationPause(bool paused) override { pauses.push_back(paused); }

  platform::Ref<platform::SceneObject> target;
  platform::Sprite sprite;
  int count = 0;
  std::vector<std::string> words;

  int awakes = 0, starts = 0, updates = 0, passes = 0;
  std::vector<bool> pauses;
  std::function<void()> onUpdate;
};

}  // namespace testing_support
