#pragma once
// Component: the base of everything attached to a scene object (renderers, texts, colliders,
// audio sources and the game's behaviours).

#include <memory>

namespace platform {

class Engine;
class SceneObject;

class Component {
 public:
  virtual ~Component() = default;
  SceneObject& gameObject() const { return *owner_; }
  Engine& engine() const;
  // A copy for a new object made from a template; behaviours are not copied (nullptr).
  virtual std::unique_ptr<Component> Clone() const { return nullptr; }

 private:
  friend class SceneObject;
  friend class Engine;
  SceneObject* owner_ = nullptr;
};

}  // namespace platform
