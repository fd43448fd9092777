#pragma once
// SceneObject and Transform: the nodes of a scene. An object has a name, a tag, an active flag,
// a transform in a parent/children hierarchy and a list of components. Objects are owned by the
// Engine; game code holds them through Ref<SceneObject>.

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/engine/ref.h"

namespace platform {

class Engine;
class SceneObject;

class Transform {
 public:
  explicit Transform(SceneObject& owner) : owner_(owner) {}
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  SceneObject& gameObject() const { return owner_; }
  Transform* parent() const { return parent_; }
  // Children in their order: the order they were attached in, which is also drawing and update order.
  const std::vector<Transform*>& children() const { return children_; }
  int childCount() const { return static_cast<int>(children_.size()); }
  // The child at `index`; nullptr when out of range.
  Transform* GetChild(int index) const;

  // Attaches this transform as the last child of `newParent` (nullptr: a root of the scene).
  // Local position and scale are kept, so the world placement follows the new parent.
  void SetParent(Transform* newParent);

  Vector3 localPosition;
  Vector3 localScale{1, 1, 1};

  // World position: the parent's world position plus the local position scaled by the parent's
  // world scale (the scene model has no rotation).
  Vector3 position() const;
  // Sets the local position so that the world position becomes `world`.
  void SetPosition(Vector3 world);
  // World scale: the product of every scale up the hierarchy.
  Vector3 lossyScale() const;

 private:
  friend class Engine;
  void Detach();
  SceneObject& owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
};

class SceneObject {
 public:
  SceneObject(Engine& engine, std::string name);
  ~SceneObject();
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;

  std::string name;
  std::string tag;
  Transform transform{*this};

  bool activeSelf() const { return active_; }
  // Shows or hides the object; a hidden object (or one under a hidden parent) is not drawn,
  // not updated, not found by tag and not hit by a ray cast.
  void SetActive(bool active) { active_ = active; }
  bool activeInHierarchy() const;

  // The first component of type T, or nullptr.
  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  // The first component of type T on this object or, depth first in child order, on one of its
  // descendants (hidden ones included); nullptr when none has one.
  template <class T>
  T* GetComponentInChildren() const {
    if (T* t = GetComponent<T>()) return t;
    for (const Transform* child : transform.children())
      if (T* t = child->gameObject().template GetComponentInChildren<T>()) return t;
    return nullptr;
  }
  // The first component of type T as a handle that dies with this object; empty when none.
  template <class T>
  Ref<T> GetRef() const {
    return Ref<T>(GetComponent<T>(), alive_);
  }
  // Adds a component; a behaviour added this way is woken at once and started in the next frame.
  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T& added = *owned;
    Attach(std::move(owned));
    return added;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  Ref<SceneObject> ref() { return Ref<SceneObject>(this, alive_); }
  Engine& engine() const { return engine_; }
  // False from the moment the object is destroyed.
  bool alive() const { return *alive_; }

 private:
  friend class Engine;
  friend class SceneBuilder;
  void Attach(std::unique_ptr<Component> component);
  Engine& engine_;
  bool active_ = true;
  bool template_ = false;  // a scene file's template: outside the scene, only copied
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::unique_ptr<Component>> components_;
};

}  // namespace platform
