/*
 * Maps colour words to sprites and back. A word first passes through ColorEffectOf, which picks
 * sprite, hide or nothing, and only then through the lookup table. Reading a board returns the
 * names carried by the sprites now shown, so the answer depends on each sprite's own name, not on
 * the word that chose it.
 */
#include "puzzle/square_sprites.h"

#include <utility>

#include "platform/engine/fields.h"
#include "platform/engine/scene_object.h"
#include "puzzle/colors.h"

namespace puzzle {

namespace {

// Returns a pointer into the caller's struct, so the result must not outlive `s`. "black" is not
// in the table and gives null: it is reached only through ShowEmptyCell.
const platform::Sprite* SpriteOf(const std::string& color, const SquareSprites& s) {
  const std::pair<const char*, const platform::Sprite*> table[] = {
      {"blue", &s.blue},           {"green", &s.green},   {"orange", &s.orange},
      {"pink", &s.pink},           {"purple", &s.purple}, {"red", &s.red},
      {"turquoise", &s.turquoise}, {"yellow", &s.yellow}, {words::kGray, &s.gray}};
  for (const auto& [word, sprite] : table)
    if (color == word) return sprite;
  return nullptr;
}

}  // namespace

void SquareSprites::VisitFields(platform::FieldVisitor& f) {
  f.Editor("blue", blue);
  f.Editor("green", green);
  f.Editor("orange", orange);
  f.Editor("pink", pink);
  f.Editor("purple", purple);
  f.Editor("red", red);
  f.Editor("turquoise", turquoise);
  f.Editor("yellow", yellow);
  f.Editor("gray", gray);
  f.Editor("black", black);
}

void SetColorSprite(platform::SceneObject& square, const std::string& color, const SquareSprites& sprites) {
  switch (ColorEffectOf(color)) {
    case ColorEffect::Sprite:
      if (const platform::Sprite* sprite = SpriteOf(color, sprites))
        if (auto* renderer = square.GetComponent<platform::SpriteRenderer>()) renderer->sprite = *sprite;
      break;
    case ColorEffect::Hide:
      square.SetActive(false);
      break;
    case ColorEffect::Nothing:
      break;
  }
}

void ShowEmptyCell(const platform::Ref<platform::SceneObject>& square, bool light, const SquareSprites& sprites) {
  if (!square) return;
  if (auto* renderer = square->GetComponent<platform::SpriteRenderer>())
    renderer->sprite = light ? sprites.gray : sprites.black;
}

std::vector<std::vector<std::string>> ShownColors(
    const std::vector<std::vector<platform::Ref<platform::SceneObject>>>& squares) {
  std::vector<std::vector<std::string>> shown;
  shown.reserve(squares.size());
  for (const auto& row : squares) {
    std::vector<std::string> names;
    names.reserve(row.size());
    for (const auto& square : row) {
      auto* renderer = square ? square->GetComponent<platform::SpriteRenderer>() : nullptr;
      // The empty name holds the column's place, so shown[r][c] keeps matching squares[r][c] when
      // a square is gone.
      names.push_back(renderer ? renderer->sprite.name : std::string());
    }
    shown.push_back(std::move(names));
  }
  return shown;
}

}  // namespace puzzle
