#pragma once
// DrawOrder: what a drawing backend draws in a frame, and in which order. Every sprite, interface
// image and text of the active objects, farther first (larger z); at equal depth in scene order,
// so that the later object lies on top, as the ray cast assumes when it picks the collider drawn
// last.

#include <vector>

namespace platform {

class Component;
class Engine;
class SceneObject;

struct DrawItem {
  float z;
  const SceneObject* object;
  const Component* component;  // a SpriteRenderer, UiImage or Text
};

std::vector<DrawItem> DrawOrder(const Engine& engine);

}  // namespace platform
