/*
 * Update turns a tap into either a move of the panel or a change of one option. The options live
 * in the preferences and not in this class, so a change runs as read, modify, store, then
 * ShowLabels reads them back. Whether the panel is open is not kept in a flag either: its position
 * tells.
 */
#include "menus/settings_panel.h"

#include <algorithm>
#include <string>

#include "platform/engine/engine.h"
#include "platform/engine/player_options.h"
#include "platform/engine/tap.h"

namespace menus {

void SettingsPanel::VisitFields(platform::FieldVisitor& f) {
  f.Editor("panel", panel);
  f.Editor("soundLabel", soundLabel);
  f.Editor("volumeLabel", volumeLabel);
  f.Editor("motionLabel", motionLabel);
}

void SettingsPanel::Start() {
  panel->transform.SetPosition(kHidden);
  ShowLabels();
}

// The exact comparison holds because this class places the panel only at kShown or kHidden, x 0 or
// 10; a panel on its way between them would count as hidden.
bool SettingsPanel::Shown() const { return panel->transform.position().x == kShown.x; }

void SettingsPanel::Update() {
  platform::Engine& e = engine();
  if (Shown() && e.input().GetEscapeDown()) {
    panel->transform.SetPosition(kHidden);
    return;
  }
  auto hit = platform::TappedObject(e);
  if (!hit) return;
  const std::string& tag = hit->tag;
  if (tag == "settingsButton") {
    panel->transform.SetPosition(kShown);
    return;
  }
  if (tag == "settingsClose") {
    panel->transform.SetPosition(kHidden);
    return;
  }
  // Read afresh for each change, so that storing the whole struct keeps the other options as they
  // stand.
  platform::PlayerOptions options = platform::ReadPlayerOptions(e.prefs());
  if (tag == "soundToggle")
    options.soundOn = !options.soundOn;
  else if (tag == "volumeDown")
    options.volume = std::max(options.volume - 1, 0);
  else if (tag == "volumeUp")
    options.volume = std::min(options.volume + 1, platform::PlayerOptions::kMaxVolume);
  else if (tag == "motionToggle")
    options.reducedMotion = !options.reducedMotion;
  else
    return;
  // A press at the end of the range, such as volumeDown at 0, still gets here: it stores 0 again
  // and clicks.
  platform::StorePlayerOptions(e.prefs(), options);
  ShowLabels();
  // The player hears the new setting at once.
  if (tag != "motionToggle") e.PlaySound(e.LoadClip("click"));
}

void SettingsPanel::ShowLabels() {
  platform::PlayerOptions options = platform::ReadPlayerOptions(engine().prefs());
  soundLabel->text = options.soundOn ? "Sound: on" : "Sound: off";
  volumeLabel->text = "Volume: " + std::to_string(options.volume);
  motionLabel->text = options.reducedMotion ? "Motion: reduced" : "Motion: full";
}

}  // namespace menus
