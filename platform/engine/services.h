#pragma once
// Services: the platform facilities an executable provides to the game (the database client,
// the advertising SDK, the notification facility, the Java bridge), looked up by their
// interface type. The executable owns them and keeps them alive as long as the engine.

#include <typeindex>
#include <unordered_map>

namespace platform {

class Services {
 public:
  template <class Interface>
  void Provide(Interface* service) {
    services_[typeid(Interface)] = service;
  }
  // The provided service, or nullptr when the executable provides none.
  template <class Interface>
  Interface* Get() const {
    auto it = services_.find(typeid(Interface));
    return it == services_.end() ? nullptr : static_cast<Interface*>(it->second);
  }

 private:
  std::unordered_map<std::type_index, void*> services_;
};

}  // namespace platform
