/*
 * Works out world placement by walking up the parent links on each call; nothing is cached, so
 * moving or scaling a parent shifts its descendants at once. Reparenting is left to the Engine,
 * which is also told of each attached Behaviour. Destroying an object clears the alive flag given
 * to its Ref handles.
 */
#include "platform/engine/scene_object.h"

#include <algorithm>

#include "platform/engine/behaviour.h"
#include "platform/engine/engine.h"

namespace platform {

Transform* Transform::GetChild(int index) const {
  return index >= 0 && index < childCount() ? children_[static_cast<std::size_t>(index)] : nullptr;
}

void Transform::SetParent(Transform* newParent) { owner_.engine().Reparent(*this, newParent); }

void Transform::Detach() {
  if (!parent_) return;
  // Erasing keeps the remaining siblings in order, which drawing and updates follow.
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

Vector3 Transform::position() const {
  if (!parent_) return localPosition;
  return parent_->position() + Vector3::Scale(localPosition, parent_->lossyScale());
}

// Inverts position(): with the parent at x 2 and scale 0.5, world x 3 is stored as (3 - 2) / 0.5 =
// 2.
void Transform::SetPosition(Vector3 world) {
  if (!parent_) {
    localPosition = world;
    return;
  }
  Vector3 offset = world - parent_->position();
  Vector3 scale = parent_->lossyScale();
  // A parent squashed to zero along an axis cannot place a child there; keep that coordinate.
  localPosition = {scale.x != 0 ? offset.x / scale.x : localPosition.x,
                   scale.y != 0 ? offset.y / scale.y : localPosition.y,
                   scale.z != 0 ? offset.z / scale.z : localPosition.z};
}

Vector3 Transform::lossyScale() const {
  if (!parent_) return localScale;
  return Vector3::Scale(parent_->lossyScale(), localScale);
}

SceneObject::SceneObject(Engine& engine, std::string objectName) : name(std::move(objectName)), engine_(engine) {}

SceneObject::~SceneObject() { *alive_ = false; }

bool SceneObject::activeInHierarchy() const {
  for (const Transform* t = &transform; t; t = t->parent())
    if (!t->gameObject().active_) return false;
  return true;
}

void SceneObject::Attach(std::unique_ptr<Component> component) {
  component->owner_ = this;
  // Taken before the move empties `component`; owner_ is already set when Woken runs.
  Component& added = *component;
  components_.push_back(std::move(component));
  if (auto* behaviour = dynamic_cast<Behaviour*>(&added)) engine_.Woken(*behaviour);
}

}  // namespace platform
