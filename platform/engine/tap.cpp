/*
 * Maps the first touch through the main camera to a world point and returns the owner of the
 * collider hit there.
 */
#include "platform/engine/tap.h"

#include "platform/engine/engine.h"

namespace platform {

Ref<SceneObject> TappedObject(const Engine& engine) {
  const Input& input = engine.input();
  if (input.touchCount() == 0 || input.GetTouch(0).phase != TouchPhase::Began) return nullptr;
  Vector3 world = engine.mainCamera().ScreenToWorldPoint(input.GetTouch(0).position);
  Ref<BoxCollider2D> hit = engine.Raycast({world.x, world.y});
  if (!hit) return nullptr;
  // The Ref to the object carries the collider's alive token.
  return Ref<SceneObject>(&hit->gameObject(), hit.AliveToken());
}

}  // namespace platform
