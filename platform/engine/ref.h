#pragma once
// Ref<T>: a non-owning handle to a scene object or one of its components that knows when the
// object has been destroyed. A destroyed object's refs compare false, so a field that pointed
// at a square of a cleared board "counts as none" instead of dangling.

#include <memory>

namespace platform {

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* target, std::shared_ptr<const bool> alive) : target_(target), alive_(std::move(alive)) {}
  template <class U>
  Ref(const Ref<U>& other) : target_(other.Get()), alive_(other.AliveToken()) {}

  // The target, or nullptr once it is destroyed (or when the ref was never set).
  T* Get() const { return target_ && alive_ && *alive_ ? target_ : nullptr; }
  explicit operator bool() const { return Get() != nullptr; }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  friend bool operator==(const Ref& a, const Ref& b) { return a.Get() == b.Get(); }
  const std::shared_ptr<const bool>& AliveToken() const { return alive_; }

 private:
  T* target_ = nullptr;
  std::shared_ptr<const bool> alive_;
};

}  // namespace platform
