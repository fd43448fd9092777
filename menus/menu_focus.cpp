#include "menus/menu_focus.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "menus/how_to_play.h"
#include "platform/ads/house_ads.h"
#include "platform/engine/camera.h"
#include "platform/engine/engine.h"

namespace menus {

namespace {

using platform::BoxCollider2D;
using platform::Key;
using platform::Ref;

// The ring's sprite is 2 world units a side; it stands this far outside the button.
constexpr float kRingSpriteSize = 2.0f;
constexpr float kRingMargin = 0.12f;
// Buttons whose centres differ by less than this in height stand in one row for Tab.
constexpr float kRowTolerance = 0.3f;

bool OnScreen(platform::Vector2 p) {
  const float halfHeight = platform::Camera::kWorldHeight / 2;
  const float halfWidth = halfHeight * 9 / 16;
  return std::abs(p.x) <= halfWidth && std::abs(p.y) <= halfHeight;
}

// Whether `o` stands under `panel`; a panel's own collider is its backdrop, not a button.
bool Within(const platform::SceneObject& o, const platform::SceneObject& panel) {
  for (const platform::Transform* t = o.transform.parent(); t; t = t->parent())
    if (&t->gameObject() == &panel) return true;
  return false;
}

}  // namespace

void MenuFocus::VisitFields(platform::FieldVisitor& f) {
  f.Editor("ring", ring);
  f.Editor("panels", panels);
  f.Code("focused", focused);
  f.Code("visible", visible);
}

void MenuFocus::Start() {
  visible = false;
  ring->SetActive(false);
}

std::vector<Ref<BoxCollider2D>> MenuFocus::Buttons() const {
  const platform::Engine& e = engine();
  std::vector<Ref<BoxCollider2D>> buttons;
  std::vector<const platform::SceneObject*> shown;
  for (const auto& panel : panels)
    if (panel && panel->activeInHierarchy()) shown.push_back(panel.Get());
  for (platform::SceneObject* o : e.ObjectsInOrder(false)) {
    auto* collider = o->GetComponent<BoxCollider2D>();
    // Every button is tagged, since taps are told apart by tag; an untagged collider is a
    // panel's backdrop that only stops taps from reaching the menu below.
    if (!collider || !collider->enabled || o->tag.empty()) continue;
    // A full-screen ad over a board is closed like a panel's button.
    if (!panels.empty() && o->tag != platform::kAdCloseTag &&
        std::none_of(shown.begin(), shown.end(), [&](const auto* panel) { return Within(*o, *panel); }))
      continue;
    platform::Vector2 center = collider->worldBox().center;
    if (!OnScreen(center)) continue;
    Ref<BoxCollider2D> hit = e.Raycast(center);
    if (hit.Get() == collider) buttons.push_back(hit);
  }
  std::stable_sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) {
    platform::Vector2 p = a->worldBox().center, q = b->worldBox().center;
    if (std::abs(p.y - q.y) >= kRowTolerance) return p.y > q.y;
    return p.x < q.x;
  });
  return buttons;
}

void MenuFocus::Update() {
  platform::Engine& e = engine();
  const platform::Input& input = e.input();
  if (input.touchCount() > 0 && input.GetTouch(0).phase == platform::TouchPhase::Began) visible = false;
  // A lesson over the menu takes the keys itself.
  if (e.FindWithTag(kModalTag)) {
    ring->SetActive(false);
    return;
  }

  bool press = input.GetKeyDown(Key::Enter) || input.GetKeyDown(Key::Space);
  Key moves[] = {Key::Tab, Key::Left, Key::Right, Key::Up, Key::Down};
  bool moved = std::any_of(std::begin(moves), std::end(moves), [&](Key k) { return input.GetKeyDown(k); });
  std::vector<Ref<BoxCollider2D>> buttons;
  if (press || moved || visible) buttons = Buttons();

  auto current =
      std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b->gameObject().name == focused; });
  if (current == buttons.end() && !buttons.empty()) focused = buttons.front()->gameObject().name;
  if (moved || press) {
    // The first key only shows where the focus is; after that, keys act.
    if (visible) {
      for (Key k : moves)
        if (input.GetKeyDown(k)) Move(k, buttons);
      if (press && current != buttons.end()) e.TapNextFrame((*current)->worldBox().center);
    }
    visible = !buttons.empty();
  }
  PlaceRing(buttons);
}

void MenuFocus::Move(Key key, const std::vector<Ref<BoxCollider2D>>& buttons) {
  auto at =
      std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b->gameObject().name == focused; });
  if (at == buttons.end()) return;
  if (key == Key::Tab) {
    focused = (std::next(at) == buttons.end() ? buttons.front() : *std::next(at))->gameObject().name;
    return;
  }
  platform::Vector2 from = (*at)->worldBox().center;
  platform::Vector2 direction{key == Key::Left    ? -1.0f
                              : key == Key::Right ? 1.0f
                                                  : 0.0f,
                              key == Key::Down ? -1.0f
                              : key == Key::Up ? 1.0f
                                               : 0.0f};
  float best = std::numeric_limits<float>::max();
  for (const auto& b : buttons) {
    platform::Vector2 to = b->worldBox().center;
    float along = (to.x - from.x) * direction.x + (to.y - from.y) * direction.y;
    float across = std::abs((to.x - from.x) * direction.y - (to.y - from.y) * direction.x);
    // Only what lies within 45 degrees of the key's direction is on that side.
    if (along <= 0.05f || across > along) continue;
    // A button straight ahead beats a nearer one off to the side.
    float cost = along + 2 * across;
    if (cost < best) {
      best = cost;
      focused = b->gameObject().name;
    }
  }
}

void MenuFocus::PlaceRing(const std::vector<Ref<BoxCollider2D>>& buttons) {
  auto at =
      std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b->gameObject().name == focused; });
  bool show = visible && at != buttons.end();
  ring->SetActive(show);
  if (!show) return;
  BoxCollider2D::WorldBox box = (*at)->worldBox();
  // Just in front of the button, so nothing it carries hides the ring.
  float z = (*at)->gameObject().transform.position().z - 0.05f;
  ring->transform.SetPosition({box.center.x, box.center.y, z});
  ring->transform.localScale = {(2 * box.half.x + 2 * kRingMargin) / kRingSpriteSize,
                                (2 * box.half.y + 2 * kRingMargin) / kRingSpriteSize, 1};
}

}  // namespace menus
