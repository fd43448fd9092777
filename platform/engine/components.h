#pragma once
// The drawable, audible and tappable components of the scene model.

#include <string>

#include "platform/engine/component.h"
#include "platform/engine/math.h"

namespace platform {

// An image by name, from content/sprites/<name>.png. Its name is what the game compares.
struct Sprite {
  std::string name;
  explicit operator bool() const { return !name.empty(); }
  friend bool operator==(const Sprite&, const Sprite&) = default;
};

// A sound by name, from content/sounds/<name>.wav.
struct AudioClip {
  std::string name;
  explicit operator bool() const { return !name.empty(); }
};

template <class Self>
class Copyable : public Component {
 public:
  std::unique_ptr<Component> Clone() const override { return std::make_unique<Self>(static_cast<const Self&>(*this)); }
};

// Draws a sprite at the object's world position and scale, multiplied by `color`.
class SpriteRenderer : public Copyable<SpriteRenderer> {
 public:
  Sprite sprite;
  Color32 color;
};

// Where a line of text stands: centred on the object, or starting at it.
enum class TextAlign { Center, Left };

// A line (or lines, split at '\n') of text, the block centred vertically on the object; `size`
// is the line height in world units at scale 1. A tab moves on to the next stop, four spaces apart.
class Text : public Component {
 public:
  std::string text;
  Color32 color{0, 0, 0, 255};
  float size = 0.4f;
  TextAlign align = TextAlign::Center;
  // The widest a line may be drawn, in world units at scale 1 (0: no limit). A longer line is
  // drawn smaller, and past that cut with an ellipsis (platform/engine/text_fit.h).
  float maxWidth = 0;
};

// Text of the interface layer (a label on a canvas).
class TextLabel : public Text {
 public:
  std::unique_ptr<Component> Clone() const override { return std::make_unique<TextLabel>(*this); }
};

// Text placed in the world like a sprite.
class TextMesh : public Text {
 public:
  std::unique_ptr<Component> Clone() const override { return std::make_unique<TextMesh>(*this); }
};

// An image of the interface layer; drawn like a sprite.
class UiImage : public Copyable<UiImage> {
 public:
  Sprite sprite;
  Color32 color;
};

// An axis-aligned box that a ray cast can hit; `size` and `offset` are in local units.
class BoxCollider2D : public Copyable<BoxCollider2D> {
 public:
  Vector2 size{1.5f, 1.5f};
  Vector2 offset;
  bool enabled = true;

  // The box in world units: its centre and half its width and height, from the object's world
  // position and scale.
  struct WorldBox {
    Vector2 center, half;
    bool Contains(Vector2 point) const;
  };
  WorldBox worldBox() const;
};

// A glide that only the drawing shows: the object is drawn `from` (world units) away from where
// it stands, and that distance eases out to nothing over `duration` seconds of frame time. Its
// position, and everything that reads it, is the new one from the start. The engine moves it on
// every frame; a finished glide stays, drawing nothing.
class EasedMove : public Copyable<EasedMove> {
 public:
  Vector3 from;
  float duration = 0.1f;
  float elapsed = 0;

  // Starts a glide of `from` world units, replacing one that is running.
  void Start(Vector3 offset, float seconds);
  // How far from its position the object is drawn now: `from` at the start, fading fast, then
  // slowly (an ease-out), to zero at the end.
  Vector3 Offset() const;
};

// Plays clips through the engine's sound output.
class AudioSource : public Copyable<AudioSource> {
 public:
  AudioClip clip;
  // Plays `clip` once.
  void Play() const;
  // Plays `other` once, leaving `clip` as it is.
  void PlayOneShot(const AudioClip& other) const;
};

}  // namespace platform
