/*
 * Maps runtime platforms to their names and back through one table, so both directions agree, and
 * picks the host's platform at compile time.
 */
#include "platform/engine/backend.h"

namespace platform {

namespace {
struct PlatformName {
  RuntimePlatform platform;
  const char* name;
};
constexpr PlatformName kNames[] = {{RuntimePlatform::Android, "android"},   {RuntimePlatform::IPhonePlayer, "ios"},
                                   {RuntimePlatform::LinuxPlayer, "linux"}, {RuntimePlatform::WindowsPlayer, "windows"},
                                   {RuntimePlatform::OSXPlayer, "macos"},   {RuntimePlatform::WebGLPlayer, "web"}};
}  // namespace

bool ParseRuntimePlatform(const std::string& name, RuntimePlatform& out) {
  for (const auto& entry : kNames)
    if (name == entry.name) {
      out = entry.platform;
      return true;
    }
  // `out` is left untouched when no name matches; the comparison is exact, so "Linux" fails.
  return false;
}

const char* RuntimePlatformName(RuntimePlatform platform) {
  for (const auto& entry : kNames)
    if (entry.platform == platform) return entry.name;
  // Reached only by a value without a row in kNames; callers never get null.
  return "linux";
}

RuntimePlatform HostPlatform() {
#if defined(__EMSCRIPTEN__)
  return RuntimePlatform::WebGLPlayer;
#elif defined(__ANDROID__)
  return RuntimePlatform::Android;
#elif defined(_WIN32)
  return RuntimePlatform::WindowsPlayer;
#elif defined(__APPLE__)
  return RuntimePlatform::OSXPlayer;
#else
  // The fallback for every target that none of the macros above names.
  return RuntimePlatform::LinuxPlayer;
#endif
}

}  // namespace platform
