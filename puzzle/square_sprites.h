#pragma once
// The colour sprites of board squares: putting a colour word's sprite or the empty cell's look on
// a square, and reading back the colours a board shows, for the single-player and the race
// boards alike.

#include <string>
#include <vector>

#include "platform/engine/ref.h"

#include "platform/engine/components.h"

namespace platform {
class FieldVisitor;
class SceneObject;
}  // namespace platform

namespace puzzle {

// The sprites a board controller holds for its squares: one per colour word, and "black" for
// the empty cell in the dark theme.
struct SquareSprites {
  platform::Sprite blue, green, orange, pink, purple, red, turquoise, yellow, gray, black;
  // Binds each as an editor field named after its sprite, so the scene assigns them.
  void VisitFields(platform::FieldVisitor& fields);
};

// The colour sprite table on `square`: one of the eight colours or "gray" puts that sprite into
// its sprite renderer (a square without one keeps its look), "null" hides the square, any other
// word changes nothing.
void SetColorSprite(platform::SceneObject& square, const std::string& color, const SquareSprites& sprites);

// The empty cell's look in a theme: "gray" for the light one, "black" for the dark one. Nothing
// for a square that is gone or has no sprite renderer.
void ShowEmptyCell(const platform::Ref<platform::SceneObject>& square, bool light, const SquareSprites& sprites);

// The colour every square of `squares` shows (its sprite's name), row by row, ready for the
// board match rule; "" for a square that is gone or has no sprite renderer.
std::vector<std::vector<std::string>> ShownColors(
    const std::vector<std::vector<platform::Ref<platform::SceneObject>>>& squares);

}  // namespace puzzle
