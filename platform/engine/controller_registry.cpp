/*
 * Turns a class name into a fresh controller by running the factory stored under it.
 */
#include "platform/engine/controller_registry.h"

namespace platform {

std::unique_ptr<Behaviour> ControllerRegistry::Create(const std::string& className) const {
  auto it = factories_.find(className);
  return it == factories_.end() ? nullptr : it->second();
}

}  // namespace platform
