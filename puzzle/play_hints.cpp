/*
 * Each frame writes the level label, decides from the game's state whether the warning is on, and
 * recolours and rescales the count to match. Start captures the resting colour and scales that the
 * frame work builds on, so it must run first; without a controller in the scene the labels stay
 * untouched.
 */
#include "puzzle/play_hints.h"

#include <cmath>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/player_options.h"
#include "puzzle/game.h"
#include "puzzle/levels.h"

namespace puzzle {

namespace {

// Two beats a second, growing the count by up to a sixth.
constexpr float kPulseBeatsPerSecond = 2;
constexpr float kPulseGrowth = 0.16f;
constexpr float kPi = 3.14159265f;

}  // namespace

void PlayHints::VisitFields(platform::FieldVisitor& f) {
  f.Editor("levelText", levelText);
  f.Editor("countText", countText);
  f.Editor("clockIcon", clockIcon);
  f.Editor("clickIcon", clickIcon);
  f.Code("warning", warning);
}

void PlayHints::Start() {
  game_ = engine().FindObjectOfType<game>();
  themeColor_ = countText->color;
  countScale_ = countText->gameObject().transform.localScale;
  iconScale_ = clockIcon->transform.localScale;
}

void PlayHints::Update() {
  if (!game_) return;
  const game& g = *game_;
  levelText->text = "Level " + std::to_string(g.level + 1);
  // The theme may have changed the count's colour since the last frame; red is ours.
  if (countText->color != kWarningColor) themeColor_ = countText->color;
  levelText->color = themeColor_;
  bool limited = LimitKindOf(g.level) != LimitKind::None;
  bool last = limited && g.isPlaying && g.countdownTo <= kWarningFrom;
  // Restarting the phase on either change makes each warning begin at normal size, since sin(0) is
  // 0.
  if (last != warning) pulseTime_ = 0;
  warning = last;
  countText->color = warning ? kWarningColor : themeColor_;
  float grow = 0;
  if (warning && !platform::ReadPlayerOptions(engine().prefs()).reducedMotion) {
    pulseTime_ += engine().deltaTime();
    // At 0.25 s the angle is pi/2 and the growth peaks at 0.16; at 0.5 s it is back to 0.
    grow = kPulseGrowth * std::abs(std::sin(pulseTime_ * kPulseBeatsPerSecond * kPi));
  }
  Pulse(grow);
}

void PlayHints::Pulse(float grow) {
  // Works from the saved scales, not the current ones, so growth never accumulates.
  float s = 1 + grow;
  countText->gameObject().transform.localScale = {countScale_.x * s, countScale_.y * s, countScale_.z};
  for (auto* icon : {clockIcon.Get(), clickIcon.Get()})
    icon->transform.localScale = {iconScale_.x * s, iconScale_.y * s, iconScale_.z};
}

}  // namespace puzzle
