#pragma once
// Input of one frame: the touches on the screen (screen pixels, origin at the bottom left) and
// the keys that went down. A backend fills it at the start of every frame; the game only reads it.

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/math.h"

namespace platform {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int fingerId = 0;
  Vector2 position;  // screen pixels
  TouchPhase phase = TouchPhase::Began;
};

// The keys the game reads. Escape is also the phone's back key.
enum class Key { Escape, Left, Right, Up, Down, Enter, Space, Tab, P, T };

// "escape", "left", "right", "up", "down", "enter", "space", "tab", "p", "t"; nothing for any other name.
std::optional<Key> ParseKeyName(const std::string& name);
const char* KeyName(Key key);

class Input {
 public:
  int touchCount() const { return static_cast<int>(touches.size()); }
  // The touch at `index` (0 is the first finger); callers check touchCount first.
  const Touch& GetTouch(int index) const { return touches.at(index); }
  // True in the frame in which the key went down (a key held down repeats on the window).
  bool GetKeyDown(Key key) const { return (keysDown & Bit(key)) != 0; }
  // True in the frame in which the Escape (back) key went down.
  bool GetEscapeDown() const { return GetKeyDown(Key::Escape); }
  void PressKey(Key key) { keysDown |= Bit(key); }

  std::vector<Touch> touches;
  unsigned keysDown = 0;  // one bit per Key

 private:
  static unsigned Bit(Key key) { return 1u << static_cast<unsigned>(key); }
};

}  // namespace platform
