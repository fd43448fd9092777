#pragma once
// JavaBridge: how native code reaches Java on Android. Classes are opened by name; objects are
// handles that the bridge hands out; a native callback becomes a java.lang.Runnable proxy.
// Every operation may be called from any thread; a failure (an unknown class, field or method,
// a null object, arguments of the wrong kind) throws JavaError. The executable provides the
// bridge through Engine::services(); off Android there is none.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace platform {

// What the bridge reports when a Java call cannot be made.
struct JavaError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A Java object (an instance or a class object) as the bridge hands it out. An empty handle is
// Java's null.
struct JavaObject {
  std::int64_t id = 0;
  std::string className;
  explicit operator bool() const { return id != 0; }
  friend bool operator==(const JavaObject&, const JavaObject&) = default;
};

// A Java class opened by name.
struct JavaClass {
  std::string name;
};

// An argument or a result: nothing (void), a boolean, an int, a native text or an object.
using JavaValue = std::variant<std::monostate, bool, std::int32_t, std::string, JavaObject>;
using JavaArgs = std::vector<JavaValue>;

// The value as an object or an int; throws JavaError when it is something else.
JavaObject AsObject(const JavaValue& value);
std::int32_t AsInt(const JavaValue& value);
// The value in the form the call records use: 7, true, "text", android.widget.Toast@3, void.
std::string Describe(const JavaValue& value);

class JavaBridge {
 public:
  virtual ~JavaBridge() = default;
  // Opens the class of that fully qualified name ("android.widget.Toast").
  virtual JavaClass FindClass(const std::string& name) = 0;
  // Reads a static field of the class.
  virtual JavaValue GetStatic(const JavaClass& javaClass, const std::string& field) = 0;
  // Calls a static method of the class with `args`, in order.
  virtual JavaValue CallStatic(const JavaClass& javaClass, const std::string& method, const JavaArgs& args) = 0;
  // Calls an instance method of `object` with `args`, in order.
  virtual JavaValue Call(const JavaObject& object, const std::string& method, const JavaArgs& args) = 0;
  // Constructs an object of the class with `args` as the constructor's arguments.
  virtual JavaObject New(const JavaClass& javaClass, const JavaArgs& args) = 0;
  // A java.lang.Runnable whose run() calls `run` on whichever Java thread runs it.
  virtual JavaObject Runnable(std::function<void()> run) = 0;
};

// The engine's Android player class, which publishes the host activity in its static field
// "currentActivity".
inline constexpr const char* kPlayerActivityClass = "org.tintaro.engine.PlayerActivity";

}  // namespace platform
