#pragma once
// The controller classes a scene file may name, each with a factory. Every game folder adds
// its own classes (see RegisterControllerTypes in app/).

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/engine/behaviour.h"

namespace platform {

class ControllerRegistry {
 public:
  using Factory = std::function<std::unique_ptr<Behaviour>()>;

  template <class T>
  void Add(const std::string& className) {
    factories_[className] = [] { return std::make_unique<T>(); };
  }
  // A new, unbound controller of that class, or nullptr for an unknown class.
  std::unique_ptr<Behaviour> Create(const std::string& className) const;
  bool Knows(const std::string& className) const { return factories_.count(className) > 0; }

 private:
  std::map<std::string, Factory> factories_;
};

}  // namespace platform
