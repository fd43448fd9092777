#include "platform/engine/components.h"

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace platform {

Engine& Component::engine() const { return owner_->engine(); }

BoxCollider2D::WorldBox BoxCollider2D::worldBox() const {
  const Transform& t = gameObject().transform;
  Vector3 scale = t.lossyScale();
  Vector3 centre = t.position();
  return {{centre.x + offset.x * scale.x, centre.y + offset.y * scale.y},
          {std::abs(size.x * scale.x) / 2, std::abs(size.y * scale.y) / 2}};
}

bool BoxCollider2D::WorldBox::Contains(Vector2 point) const {
  return std::abs(point.x - centre.x) <= half.x && std::abs(point.y - centre.y) <= half.y;
}

void AudioSource::Play() const { engine().PlaySound(clip); }
void AudioSource::PlayOneShot(const AudioClip& other) const { engine().PlaySound(other); }

}  // namespace platform
