/*
 * Builds the squares of a board and its target and keeps three things in step: the references in
 * squareList, the empty cell's indices and the squares' positions from cells_. Clear comes before
 * a rebuild, because the Create methods replace the lists without destroying the old squares. A
 * tap or the result of SquareForKey goes to Slide, which changes lists and positions at once and
 * leaves only the drawing to Glide. PopIn is called repeatedly until PoppedIn holds, with k as its
 * progress.
 */
#include "puzzle/board.h"

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "platform/engine/player_options.h"
#include "puzzle/board_rules.h"
#include "words/color_words.h"

namespace puzzle {

namespace {

// "Square-2-3": the name of a square made for row 2, column 3 (grids are at most 6 a side).
std::string CellName(const char* kind, int row, int column) {
  std::string name = kind;
  name += {'-', static_cast<char>('0' + row), '-', static_cast<char>('0' + column)};
  return name;
}

// A copy of the template under `holder` in `cell`, named, with the look of `color`.
platform::SceneObject& MakeSquare(platform::Engine& engine, const platform::SceneObject& squareTemplate,
                                  platform::SceneObject& holder, std::string name, platform::Vector3 position,
                                  platform::Vector3 scale, const std::string& color, const SquareSprites& sprites) {
  // The parent is set before the local position and scale, so these count within the holder
  // whatever the change of parent did to them.
  platform::SceneObject& square = engine.Instantiate(squareTemplate);
  square.name = std::move(name);
  square.transform.SetParent(&holder.transform);
  square.transform.localPosition = position;
  square.transform.localScale = scale;
  SetColorSprite(square, color, sprites);
  return square;
}

const std::string& ColorAt(const std::vector<std::string>& colors, std::size_t entry) {
  // Static because a reference to it is returned and must outlive the call.
  static const std::string kNone;
  return entry < colors.size() ? colors[entry] : kNone;
}

}  // namespace

void Board::VisitFields(platform::FieldVisitor& f) {
  f.Code("targetNullSquare", targetNullSquare);
  f.Code("squareList", squareList);
  f.Code("targetSquareList", targetSquareList);
  f.Code("nullIndexX", nullIndexX);
  f.Code("nullIndexY", nullIndexY);
  f.Code("k", k);
  f.Code("targetScaleforTargetSquare", targetScaleforTargetSquare);
}

void Board::Clear(platform::Engine& engine, platform::SceneObject& holder, platform::SceneObject& targetHolder) {
  for (auto* each : {&holder, &targetHolder}) {
    // Destroying detaches, so walk a copy of the children.
    std::vector<platform::Transform*> children = each->transform.children();
    for (platform::Transform* child : children) engine.Destroy(child->gameObject());
  }
  // The lists still refer to the destroyed squares. With the target list empty PoppedIn is true
  // wherever k stood, and CreateTargetSquares sets k back to 0.
  squareList.clear();
  targetSquareList.clear();
  targetNullSquare = {};
  cells_.clear();
  nullIndexX = nullIndexY = 0;
}

void Board::CreateGameSquares(platform::Engine& engine, const platform::SceneObject& squareTemplate,
                              platform::SceneObject& holder, const GridCells& cells, platform::Vector3 scale,
                              const std::vector<std::string>& colors, const SquareSprites& sprites) {
  const int n = static_cast<int>(cells.size());
  cells_ = cells;
  squareList.assign(static_cast<std::size_t>(n), {});
  for (int r = 0; r < n; ++r) {
    squareList[r].reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      // Colours are read row by row: on a board of 3, row 1, column 2 takes entry 1 * 3 + 2 = 5.
      platform::SceneObject& square = MakeSquare(engine, squareTemplate, holder, CellName("Square", r, c), cells[r][c],
                                                 scale, ColorAt(colors, static_cast<std::size_t>(r * n + c)), sprites);
      square.tag = "square";
      squareList[r].push_back(square.ref());
    }
  }
  nullIndexX = nullIndexY = n - 1;
}

void Board::CreateTargetSquares(platform::Engine& engine, const platform::SceneObject& squareTemplate,
                                platform::SceneObject& holder, const GridCells& cells, platform::Vector3 finalScale,
                                const std::vector<std::string>& colors, const SquareSprites& sprites) {
  const int t = static_cast<int>(cells.size());
  targetSquareList.clear();
  // Emptied first so that a target without gray keeps no square of the previous one; with several
  // grays the last one stays.
  targetNullSquare = {};
  targetSquareList.reserve(static_cast<std::size_t>(t * t));
  for (int r = 0; r < t; ++r)
    for (int c = 0; c < t; ++c) {
      const std::string& color = ColorAt(colors, static_cast<std::size_t>(r * t + c));
      platform::SceneObject& square =
          MakeSquare(engine, squareTemplate, holder, CellName("Target", r, c), cells[r][c], {0, 0, 1}, color, sprites);
      if (color == words::kGray) targetNullSquare = square.ref();
      targetSquareList.push_back(square.ref());
    }
  targetScaleforTargetSquare = finalScale;
  k = 0;
}

bool Board::Slide(platform::SceneObject& tapped) {
  Cell empty{nullIndexX, nullIndexY};
  const Cell emptyBefore = empty;
  // The qualifier is needed because the member function hides the free one. That one updates
  // squareList and empty: with the gap at (2, 2) and the square at (2, 1) tapped, empty comes back
  // as (2, 1), the tapped square goes to cells_[2][2] and the gap's own square to cells_[2][1].
  if (!puzzle::Slide(squareList, empty, tapped.ref())) return false;
  nullIndexX = empty.row;
  nullIndexY = empty.column;
  // Read before the position changes below, as the glide needs the place the square came from.
  platform::Vector3 from = tapped.transform.position();
  tapped.transform.localPosition = cells_[emptyBefore.row][emptyBefore.column];
  if (auto& emptySquare = squareList[empty.row][empty.column])
    emptySquare->transform.localPosition = cells_[empty.row][empty.column];
  Glide(tapped, from);
  return true;
}

void Board::Glide(platform::SceneObject& square, platform::Vector3 from) {
  if (platform::ReadPlayerOptions(square.engine().prefs()).reducedMotion) return;
  platform::Vector3 to = square.transform.position();
  // A little nearer than the empty cell, which stands at once where the square comes from, so
  // that the square glides over it and uncovers it.
  platform::Vector3 offset{from.x - to.x, from.y - to.y, -kGlideLift};
  // The component is kept and started again on later slides, so a square does not gather one per
  // slide.
  auto* glide = square.GetComponent<platform::EasedMove>();
  if (!glide) glide = &square.AddComponent<platform::EasedMove>();
  glide->Start(offset, kGlideSeconds);
}

platform::Ref<platform::SceneObject> Board::SquareForKey(platform::Key key) const {
  // The arrow names the way the square moves: Left brings the square right of the gap into it.
  int row = nullIndexX, column = nullIndexY;
  if (key == platform::Key::Left)
    ++column;
  else if (key == platform::Key::Right)
    --column;
  else if (key == platform::Key::Up)
    ++row;
  else if (key == platform::Key::Down)
    --row;
  else
    return nullptr;
  int n = static_cast<int>(squareList.size());
  // The row is checked before it indexes squareList. With the gap at (2, 2) on a board of 3, Left
  // asks for column 3 and gets nothing; a cleared board has n = 0 and gives nothing for any arrow.
  if (row < 0 || column < 0 || row >= n || column >= static_cast<int>(squareList[row].size())) return nullptr;
  return squareList[row][column];
}

void Board::PopIn(float step, const platform::AudioClip& click) {
  if (PoppedIn()) return;
  auto& square = targetSquareList[k];
  // A missing square uses up one call, and the next square starts on the call after.
  if (!square) {
    ++k;
    return;
  }
  platform::Vector3& scale = square->transform.localScale;
  // The test against exactly 0 relies on MoveTowards landing on the target scale rather than
  // passing it. Growth and click fall in separate calls: for a distance of 1 and a step of 0.4,
  // three calls grow the square and the fourth clicks and moves k on.
  if (platform::Vector3::Distance(scale, targetScaleforTargetSquare) > 0) {
    scale = platform::Vector3::MoveTowards(scale, targetScaleforTargetSquare, step);
  } else {
    square->AddComponent<platform::AudioSource>().PlayOneShot(click);
    ++k;
  }
}

void Board::ShowEmptyCells(bool light, const SquareSprites& sprites) {
  // After Clear the indices are (0, 0) but the list has no rows, so the check must come before the
  // indexing.
  if (!squareList.empty()) ShowEmptyCell(squareList[nullIndexX][nullIndexY], light, sprites);
  ShowEmptyCell(targetNullSquare, light, sprites);
}

bool Board::ShowsTarget(const std::vector<std::string>& targetColors, int targetSize) const {
  // The size test comes first because BoardMatches reads targetSize * targetSize entries without
  // checking; for size 3 the list must hold 9.
  return static_cast<int>(targetColors.size()) == targetSize * targetSize &&
         BoardMatches(ShownColors(squareList), {nullIndexX, nullIndexY}, targetColors, targetSize);
}

}  // namespace puzzle
