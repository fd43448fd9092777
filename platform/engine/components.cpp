#include "platform/engine/components.h"

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace platform {

Engine& Component::engine() const { return owner_->engine(); }

void AudioSource::Play() const { engine().PlaySound(clip); }
void AudioSource::PlayOneShot(const AudioClip& other) const { engine().PlaySound(other); }

}  // namespace platform
