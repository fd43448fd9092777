#pragma once
// Backend: what a frame needs from the machine. The headless backend (tests, the driver) and
// the window backend implement it.

#include <string>

#include "platform/engine/input.h"

namespace platform {

class Engine;

// What the phone reports about its internet connection.
enum class Reachability { NotReachable, ReachableViaCarrierDataNetwork, ReachableViaLocalAreaNetwork };

// What the platform query answers. A page in a browser is WebGLPlayer, on a phone too: it has
// no Java bridge and no toasts of the phone's.
enum class RuntimePlatform { Android, IPhonePlayer, LinuxPlayer, WindowsPlayer, OSXPlayer, WebGLPlayer };

// "android", "ios", "linux", "windows", "macos", "web"; false for any other name.
bool ParseRuntimePlatform(const std::string& name, RuntimePlatform& out);
const char* RuntimePlatformName(RuntimePlatform platform);
// The platform this build runs on.
RuntimePlatform HostPlatform();

class Backend {
 public:
  virtual ~Backend() = default;
  // Fills the input of the frame about to run (step 3 of a frame).
  virtual void ReadInput(Input& input) = 0;
  // Draws the scene (step 7); the headless backend draws nothing.
  virtual void Draw(const Engine& engine) {}
  virtual Reachability InternetReachability() = 0;
  // Hands a link to the system; the backend decides which schemes it accepts.
  virtual void OpenURL(const std::string& url) = 0;
  // Starts one playback of the clip with this name, at `volume` from 0 (silent) to 1 (full).
  virtual void PlaySound(const std::string& clip, float volume = 1) = 0;
};

}  // namespace platform
