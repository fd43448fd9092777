#pragma once
// FieldVisitor: how a controller tells the engine about its fields.
//
//   void VisitFields(FieldVisitor& f) override {
//     f.Editor("background", background);  // assigned by the scene file; loading fails without it
//     f.Code("level", level);              // set by code; shown by the driver's state command
//   }
//
// Supported field types: bool, int, float, double, std::string, Vector3, Color32, Sprite,
// AudioClip, Ref<SceneObject>, Ref<C> for any component C (controllers included), and
// std::vector of any of these (nested too). A scene file gives an object or component by its
// object's name, a sprite or clip by its name.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/components.h"
#include "platform/engine/json_shapes.h"
#include "platform/engine/math.h"
#include "platform/engine/ref.h"
#include "platform/engine/scene_object.h"

namespace platform {

// What a scene binding can look up: objects of the scene being built, sprites and clips.
class SceneLookup {
 public:
  virtual ~SceneLookup() = default;
  virtual SceneObject* ObjectNamed(const std::string& name) const = 0;
  virtual bool HasSprite(const std::string& name) const = 0;
  virtual bool HasClip(const std::string& name) const = 0;
};

class FieldVisitor {
 public:
  // Reports every field as JSON into `out`.
  static FieldVisitor Describe(nlohmann::json& out) { return FieldVisitor(&out, nullptr, nullptr); }
  // Assigns editor fields from `assigned` (a scene file's "fields" object); the first problem is
  // kept in error() and later fields are left alone.
  static FieldVisitor Bind(const nlohmann::json& assigned, const SceneLookup& lookup) {
    return FieldVisitor(nullptr, &assigned, &lookup);
  }

  template <class T>
  void Editor(const char* name, T& field) {
    if (assigned_ && error_.empty()) {
      auto it = assigned_->find(name);
      if (it == assigned_->end())
        error_ = std::string("field \"") + name + "\" is not assigned";
      else if (auto problem = Assign(field, *it))
        error_ = std::string("field \"") + name + "\": " + *problem;
    }
    if (out_) (*out_)[name] = ToJson(field);
  }

  template <class T>
  void Code(const char* name, const T& field) {
    if (out_) (*out_)[name] = ToJson(field);
  }

  // Empty when every editor field was assigned.
  const std::string& error() const { return error_; }

 private:
  FieldVisitor(nlohmann::json* out, const nlohmann::json* assigned, const SceneLookup* lookup)
      : out_(out), assigned_(assigned), lookup_(lookup) {}

  static nlohmann::json ToJson(bool v) { return v; }
  static nlohmann::json ToJson(int v) { return v; }
  static nlohmann::json ToJson(long v) { return v; }
  static nlohmann::json ToJson(float v) { return v; }
  static nlohmann::json ToJson(double v) { return v; }
  static nlohmann::json ToJson(const std::string& v) { return v; }
  static nlohmann::json ToJson(Vector3 v) { return {v.x, v.y, v.z}; }
  static nlohmann::json ToJson(Vector2 v) { return {v.x, v.y}; }
  static nlohmann::json ToJson(Color32 c) { return {c.r, c.g, c.b, c.a}; }
  static nlohmann::json ToJson(const Sprite& s) { return s ? nlohmann::json(s.name) : nullptr; }
  static nlohmann::json ToJson(const AudioClip& s) { return s ? nlohmann::json(s.name) : nullptr; }
  static nlohmann::json ToJson(const Ref<SceneObject>& r) {
    return r ? nlohmann::json(r->name) : nlohmann::json(nullptr);
  }
  template <class C>
  static nlohmann::json ToJson(const Ref<C>& r) {
    return r ? nlohmann::json(r->gameObject().name) : nlohmann::json(nullptr);
  }
  template <class T>
  static nlohmann::json ToJson(const std::optional<T>& v) {
    return v ? ToJson(*v) : nlohmann::json(nullptr);
  }
  template <class T>
  static nlohmann::json ToJson(const std::vector<T>& list) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& item : list) a.push_back(ToJson(item));
    return a;
  }

  using Problem = std::optional<std::string>;
  template <class T>
  Problem Assign(T& field, const nlohmann::json& v) const {
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return "expected true or false";
      field = v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (!v.is_number() || !FitsIn<T>(v))
        return "expected a number from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
               std::to_string(std::numeric_limits<T>::max());
      field = v.get<T>();
    } else if constexpr (std::is_arithmetic_v<T>) {
      if (!v.is_number()) return "expected a number";
      field = v.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return "expected a text";
      field = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, Vector3>) {
      if (!Vector3FromJson(v, field)) return "expected [x, y, z]";
    } else if constexpr (std::is_same_v<T, Color32>) {
      if (!ColorFromJson(v, field)) return "expected [r, g, b, a] from 0 to 255";
    } else if constexpr (std::is_same_v<T, Sprite>) {
      if (!v.is_string()) return "expected a sprite name";
      if (!lookup_->HasSprite(v.get<std::string>())) return "unknown sprite \"" + v.get<std::string>() + "\"";
      field = Sprite{v.get<std::string>()};
    } else if constexpr (std::is_same_v<T, AudioClip>) {
      if (!v.is_string()) return "expected a sound name";
      if (!lookup_->HasClip(v.get<std::string>())) return "unknown sound \"" + v.get<std::string>() + "\"";
      field = AudioClip{v.get<std::string>()};
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return "expected a list";
      field.clear();
      for (const auto& item : v) {
        typename T::value_type element{};
        if (auto problem = Assign(element, item)) return problem;
        field.push_back(std::move(element));
      }
    } else {
      return AssignRef(field, v);
    }
    return std::nullopt;
  }

  // Whether the number `v` converts to the signed integer T without overflow (a fraction is cut
  // off, as before).
  template <class T>
  static bool FitsIn(const nlohmann::json& v) {
    using Limits = std::numeric_limits<T>;
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
    if (v.is_number_integer()) return v.get<std::int64_t>() >= Limits::min() && v.get<std::int64_t>() <= Limits::max();
    const double d = v.get<double>();
    return d > static_cast<double>(Limits::min()) - 1.0 && d < static_cast<double>(Limits::max()) + 1.0;
  }

  template <class C>
  Problem AssignRef(Ref<C>& field, const nlohmann::json& v) const {
    if (!v.is_string()) return "expected an object name";
    SceneObject* object = lookup_->ObjectNamed(v.get<std::string>());
    if (!object) return "unknown object \"" + v.get<std::string>() + "\"";
    if constexpr (std::is_same_v<C, SceneObject>) {
      field = object->ref();
    } else {
      field = object->GetRef<C>();
      if (!field) return "object \"" + object->name + "\" lacks the component this field needs";
    }
    return std::nullopt;
  }

  template <class T>
  struct IsVector : std::false_type {};
  template <class T>
  struct IsVector<std::vector<T>> : std::true_type {};

  nlohmann::json* out_;
  const nlohmann::json* assigned_;
  const SceneLookup* lookup_;
  std::string error_;
};

}  // namespace platform
