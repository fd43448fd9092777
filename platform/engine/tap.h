#pragma once
// The tap as every scene controller reads it: only the frame in which the first touch begins
// counts, and what it hits is the object of the 2D collider under that touch.

#include "platform/engine/ref.h"
#include "platform/engine/scene_object.h"

namespace platform {

class Engine;

// The object whose collider lies under the first touch, when that touch began in this frame
// (zero-length ray cast at the touch's world point); empty when no touch began or nothing is hit.
Ref<SceneObject> TappedObject(const Engine& engine);

}  // namespace platform
