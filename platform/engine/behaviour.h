#pragma once
// Behaviour: the base of every controller. The engine calls Awake when the object is built,
// Start before the first update, Update once per frame, OnInterfacePass once per interface
// pass, and OnApplicationPause when the app is paused or resumed. Only behaviours of active
// objects run.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"

namespace platform {

class FieldVisitor;

class Behaviour : public Component {
 public:
  // The registered class name ("game", "HomeSceneController"): what scenes and the driver call it.
  virtual std::string_view ClassName() const = 0;

  // Names every field: editor fields (assigned by the scene file) and code fields (reported by
  // the driver's state command). See fields.h.
  virtual void VisitFields(FieldVisitor& fields) {}
  // Runs once the scene file has bound the editor fields, before the scene replaces the old one
  // and before the behaviour is attached (so only its fields may be read): a non-empty answer
  // refuses the scene with that problem (the loader adds the scene, the object and the class).
  virtual std::string CheckScene() const { return {}; }

  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnInterfacePass() {}
  virtual void OnApplicationPause(bool paused) {}

  // A routine: `step` is called at once and then once per frame (after the updates) until it
  // returns true. It ends unfinished when this behaviour's object is destroyed.
  void StartRoutine(std::function<bool()> step);
  bool HasRoutines() const { return !routines_.empty(); }

  bool enabled = true;

 private:
  friend class Engine;
  struct Routine {
    std::function<bool()> step;
    long startedFrame;
  };
  bool started_ = false;
  std::vector<Routine> routines_;
};

}  // namespace platform
