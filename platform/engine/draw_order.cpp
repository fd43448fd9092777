/*
 * Flattens the active objects into draw items, then sorts them by depth.
 */
#include "platform/engine/draw_order.h"

#include <algorithm>

#include "platform/engine/engine.h"
#include "platform/engine/screen_strip.h"

namespace platform {

std::vector<DrawItem> DrawOrder(const Engine& engine) {
  std::vector<DrawItem> items;
  for (const SceneObject* o : engine.ObjectsInOrder(false)) {
    Vector3 position = DrawnPosition(*o);
    std::size_t first = items.size();
    bool inStrip = false;
    for (const auto& c : o->components()) {
      const Component* p = c.get();
      if (dynamic_cast<const SpriteRenderer*>(p) || dynamic_cast<const UiImage*>(p) || dynamic_cast<const Text*>(p))
        items.push_back({position.z, position, o, p, false});
      else if (dynamic_cast<const ScreenStrip*>(p))
        inStrip = true;
    }
    // Marked after the loop, since the strip may come after the sprites among the components.
    if (inStrip)
      for (std::size_t i = first; i < items.size(); ++i) items[i].inStrip = true;
  }
  // Stable, so depths 5, 2, 5 become 5, 5, 2 with the two fives still in scene order.
  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.z > b.z; });
  return items;
}

Vector3 DrawnPosition(const SceneObject& object) {
  Vector3 at = object.transform.position();
  // The walk begins at the object itself; an own offset of 1 and a parent's of 2 draw it 3 away.
  for (const Transform* t = &object.transform; t; t = t->parent())
    if (const auto* glide = t->gameObject().GetComponent<EasedMove>()) {
      Vector3 offset = glide->Offset();
      at = {at.x + offset.x, at.y + offset.y, at.z + offset.z};
    }
  return at;
}

}  // namespace platform
