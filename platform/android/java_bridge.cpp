/*
 * Unpacks and prints the variant that carries Java arguments and results. The two converters test
 * which alternative is held and put the printed value in their JavaError, so a mismatch names what
 * arrived instead.
 */
#include "platform/android/java_bridge.h"

namespace platform {

JavaObject AsObject(const JavaValue& value) {
  // An empty handle passes: Java's null is still a JavaObject here, so the caller must test for
  // it.
  if (const auto* object = std::get_if<JavaObject>(&value)) return *object;
  throw JavaError("expected a Java object, got " + Describe(value));
}

std::int32_t AsInt(const JavaValue& value) {
  // Nothing is converted: a boolean true throws rather than giving 1.
  if (const auto* number = std::get_if<std::int32_t>(&value)) return *number;
  throw JavaError("expected a Java int, got " + Describe(value));
}

std::string Describe(const JavaValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "void"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int32_t n) const { return std::to_string(n); }
    std::string operator()(const std::string& text) const { return "\"" + text + "\""; }
    std::string operator()(const JavaObject& object) const {
      return object ? object.className + "@" + std::to_string(object.id) : "null";
    }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace platform
