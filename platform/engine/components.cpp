/*
 * Holds the geometry of colliders and glides, and forwards sounds to the engine reached through
 * the owning object.
 */
#include "platform/engine/components.h"

#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace platform {

Engine& Component::engine() const { return owner_->engine(); }

BoxCollider2D::WorldBox BoxCollider2D::worldBox() const {
  const Transform& t = gameObject().transform;
  Vector3 scale = t.lossyScale();
  Vector3 center = t.position();
  // The offset keeps the sign of the scale, so it mirrors with the object; the half sizes must
  // not, or Contains would fail for every point.
  return {{center.x + offset.x * scale.x, center.y + offset.y * scale.y},
          {std::abs(size.x * scale.x) / 2, std::abs(size.y * scale.y) / 2}};
}

bool BoxCollider2D::WorldBox::Contains(Vector2 point) const {
  return std::abs(point.x - center.x) <= half.x && std::abs(point.y - center.y) <= half.y;
}

void EasedMove::Start(Vector3 offset, float seconds) {
  from = offset;
  duration = seconds;
  elapsed = 0;
}

Vector3 EasedMove::Offset() const {
  // Also keeps a zero duration from reaching the division.
  if (duration <= 0 || elapsed >= duration) return {};
  float left = 1 - elapsed / duration;
  // Halfway through, left is 0.5 and the share 0.125, so a glide from 2 units is already down to
  // 0.25.
  float share = left * left * left;
  return {from.x * share, from.y * share, from.z * share};
}

void AudioSource::Play() const { engine().PlaySound(clip); }
void AudioSource::PlayOneShot(const AudioClip& other) const { engine().PlaySound(other); }

}  // namespace platform
