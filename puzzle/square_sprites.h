#pragma once
// The colour sprites of board squares: putting a colour word's sprite or the empty cell's look on
// a square, and reading back the colours a board shows, for the single-player and the race
// boards alike.

#include <string>
#include <vector>

#include "platform/engine/ref.h"

namespace platform {
class SceneObject;
struct Sprite;
}  // namespace platform

namespace puzzle {

// The sprites a board controller holds for the square colours, one per colour word.
struct ColorSprites {
  const platform::Sprite& blue;
  const platform::Sprite& green;
  const platform::Sprite& orange;
  const platform::Sprite& pink;
  const platform::Sprite& purple;
  const platform::Sprite& red;
  const platform::Sprite& turquoise;
  const platform::Sprite& yellow;
  const platform::Sprite& gray;
};

// The colour sprite table on `square`: one of the eight colours or "gray" puts that sprite into
// its sprite renderer (a square without one keeps its look), "null" hides the square, any other
// word changes nothing.
void SetColorSprite(platform::SceneObject& square, const std::string& color, const ColorSprites& sprites);

// The empty cell's look in a theme: `gray` for the light one, `black` for the dark one. Nothing
// for a square that is gone or has no sprite renderer.
void ShowEmptyCell(const platform::Ref<platform::SceneObject>& square, bool light, const platform::Sprite& gray,
                   const platform::Sprite& black);

// The colour every square of `squares` shows (its sprite's name), row by row, ready for the
// board match rule; "" for a square that is gone or has no sprite renderer.
std::vector<std::vector<std::string>> ShownColors(
    const std::vector<std::vector<platform::Ref<platform::SceneObject>>>& squares);

}  // namespace puzzle
