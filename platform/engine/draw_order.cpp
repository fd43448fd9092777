#include "platform/engine/draw_order.h"

#include <algorithm>

#include "platform/engine/engine.h"

namespace platform {

std::vector<DrawItem> DrawOrder(const Engine& engine) {
  std::vector<DrawItem> items;
  for (const SceneObject* o : engine.ObjectsInOrder(false)) {
    float z = o->transform.position().z;
    for (const auto& c : o->components()) {
      const Component* p = c.get();
      if (dynamic_cast<const SpriteRenderer*>(p) || dynamic_cast<const UiImage*>(p) || dynamic_cast<const Text*>(p))
        items.push_back({z, o, p});
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) { return a.z > b.z; });
  return items;
}

}  // namespace platform
