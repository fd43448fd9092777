#pragma once
// Plain value types of the scene model: vectors in world units and 8-bit colours.

#include <cmath>
#include <cstdint>

namespace platform {

struct Vector2 {
  float x = 0, y = 0;
};

struct Vector3 {
  float x = 0, y = 0, z = 0;

  friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
  friend bool operator==(Vector3 a, Vector3 b) = default;

  // Component-wise product: how a parent's scale applies to a child's local offset.
  static Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static float Distance(Vector3 a, Vector3 b);
  // Moves `current` toward `target` along the straight line by at most `maxDelta`; lands exactly
  // on `target` when it is that close, so a loop "while distance > 0" always ends.
  static Vector3 MoveTowards(Vector3 current, Vector3 target, float maxDelta);
};

inline float Vector3::Distance(Vector3 a, Vector3 b) {
  Vector3 d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

inline Vector3 Vector3::MoveTowards(Vector3 current, Vector3 target, float maxDelta) {
  Vector3 d = target - current;
  float squared = d.x * d.x + d.y * d.y + d.z * d.z;
  if (squared == 0 || (maxDelta >= 0 && squared <= maxDelta * maxDelta)) return target;
  float length = std::sqrt(squared);
  return current + d * (maxDelta / length);
}

// A colour as red, green, blue and alpha from 0 to 255.
struct Color32 {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
  friend bool operator==(Color32, Color32) = default;
};

}  // namespace platform
