#pragma once
// DrawOrder: what a drawing backend draws in a frame, and in which order. Every sprite, interface
// image and text of the active objects, farther first (larger z); at equal depth in scene order,
// so that the later object lies on top, as the ray cast assumes when it picks the collider drawn
// last.

#include <vector>

#include "platform/engine/math.h"

namespace platform {

class Component;
class Engine;
class SceneObject;

struct DrawItem {
  float z;
  Vector3 position;  // where it is drawn: its world position and the glides of it and its parents
  const SceneObject* object;
  const Component* component;  // a SpriteRenderer, UiImage or Text
  bool inStrip;                // its object carries a ScreenStrip: drawn in the strip, not the play area
};

std::vector<DrawItem> DrawOrder(const Engine& engine);

// The world position an object is drawn at: its own, moved by the running glides (EasedMove)
// of it and its parents.
Vector3 DrawnPosition(const SceneObject& object);

}  // namespace platform
