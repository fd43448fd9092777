#pragma once
// Board: the squares of a board and of its target, as both the single-player and the race
// controllers show them. It builds them from a template, slides a tapped square into the empty
// cell, pops the target squares in one by one, gives the empty cells their theme look and reads
// back the colours the board shows. The controllers decide the sizes, scales and colours, and
// what a slide or a finished pop-in means for their game.

#include <string>
#include <vector>

#include "platform/engine/components.h"
#include "platform/engine/input.h"
#include "platform/engine/math.h"
#include "platform/engine/ref.h"
#include "platform/engine/scene_object.h"
#include "puzzle/square_sprites.h"

namespace platform {
class Engine;
class FieldVisitor;
}  // namespace platform

namespace puzzle {

// The local positions of one n-grid's squares in their holder, [row][column].
using GridCells = std::vector<std::vector<platform::Vector3>>;

class Board {
 public:
  // Reports the board's fields to the driver's state under their names.
  void VisitFields(platform::FieldVisitor& fields);

  // Destroys every child of the two holders (the squares of the board and of the target) and
  // empties the square lists; the empty cell goes back to (0, 0).
  void Clear(platform::Engine& engine, platform::SceneObject& holder, platform::SceneObject& targetHolder);

  // One copy of `squareTemplate` under `holder` per cell of `cells`, tagged "square", named
  // after the cell it starts in ("Square-2-3") so a driver can tap it by name, at `scale`, with
  // the look of colors[row * n + column]; a list that is too short leaves the template's look.
  // The empty cell is the bottom right.
  void CreateGameSquares(platform::Engine& engine, const platform::SceneObject& squareTemplate,
                         platform::SceneObject& holder, const GridCells& cells, platform::Vector3 scale,
                         const std::vector<std::string>& colors, const SquareSprites& sprites);
  // The same for the target ("Target-0-1"), untagged and at scale 0: PopIn grows them to
  // `finalScale`. The square given "gray" becomes targetNullSquare.
  void CreateTargetSquares(platform::Engine& engine, const platform::SceneObject& squareTemplate,
                           platform::SceneObject& holder, const GridCells& cells, platform::Vector3 finalScale,
                           const std::vector<std::string>& colors, const SquareSprites& sprites);

  // The slide rule on the shown board: a square next to the empty cell moves into it and the
  // empty cell's square into the tapped one's place. False, and nothing moves, for any other.
  // The square glides to its new cell in kGlideSeconds (the drawing only: its position is the
  // new one at once); with reduced motion it jumps.
  bool Slide(platform::SceneObject& tapped);
  // The square an arrow key slides into the empty cell (Left: the one right of it, Up: the one
  // below, and so on); empty at the board's edge or for any other key.
  platform::Ref<platform::SceneObject> SquareForKey(platform::Key key) const;

  // One frame of the pop-in: target square k grows by `step` towards its final scale; once it
  // has reached it, it clicks and k moves on. A square that is gone is passed over.
  void PopIn(float step, const platform::AudioClip& click);
  // True once every target square has popped in (or the pop-in was stopped).
  bool PoppedIn() const { return k >= static_cast<int>(targetSquareList.size()); }

  // The empty cells of board and target in a theme: "gray" for the light one, "black" else.
  void ShowEmptyCells(bool light, const SquareSprites& sprites);

  // The board match rule over the colours the board shows.
  bool ShowsTarget(const std::vector<std::string>& targetColors, int targetSize) const;

  std::vector<std::vector<platform::Ref<platform::SceneObject>>> squareList;
  std::vector<platform::Ref<platform::SceneObject>> targetSquareList;
  platform::Ref<platform::SceneObject> targetNullSquare;
  // The empty cell: its row and its column.
  int nullIndexX = 0;
  int nullIndexY = 0;
  // The target square that pops in next.
  int k = 0;
  platform::Vector3 targetScaleforTargetSquare;

 private:
  static constexpr float kGlideSeconds = 0.1f;
  static constexpr float kGlideLift = 0.05f;
  void Glide(platform::SceneObject& square, platform::Vector3 from);
  // Where the board's squares stand, for the slides.
  GridCells cells_;
};

}  // namespace puzzle
