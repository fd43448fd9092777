/*
 * Start reads the two stored counters, has MakeOnlineRecord derive the other figures, copies the
 * result into the fields and lets SetValues turn them into labels and a star image. Update does
 * not refresh the figures; it only watches for the back key or the back button.
 */
#include "menus/scoreboard.h"

#include "menus/back_button.h"
#include "menus/online_record.h"
#include "platform/engine/engine.h"
#include "platform/engine/tap.h"
#include "race/star_rating.h"
#include "words/preference_keys.h"

namespace menus {

void Scoreboard::VisitFields(platform::FieldVisitor& f) {
  f.Editor("gameText", gameText);
  f.Editor("winText", winText);
  f.Editor("loseText", loseText);
  f.Editor("avrText", avrText);
  f.Editor("starText", starText);
  f.Editor("netText", netText);
  f.Editor("star0", star0);
  f.Editor("star1", star1);
  f.Editor("star2", star2);
  f.Editor("star3", star3);
  f.Editor("star4", star4);
  f.Editor("star5", star5);
  f.Code("game", game);
  f.Code("win", win);
  f.Code("lose", lose);
  f.Code("avr", avr);
  f.Code("star", star);
}

std::string Scoreboard::CheckScene() const {
  // SetStarImage repeats this lookup and uses the result without a null test, so a scene refused
  // here must not be started.
  if (!starText->gameObject().GetComponentInChildren<platform::SpriteRenderer>())
    return "object \"" + starText->gameObject().name + "\" (starText) needs a sprite renderer on itself or a child";
  return {};
}

bool Scoreboard::CheckInternet() const { return engine().HasInternet(); }

void Scoreboard::Start() {
  // Asked once per start, so the notice does not follow a connection gained or lost while the
  // scene is open.
  netText->SetActive(!CheckInternet());
  auto& prefs = engine().prefs();
  OnlineRecord record =
      MakeOnlineRecord(prefs.GetInt(words::keys::kGameCount, 0), prefs.GetInt(words::keys::kWinCount, 0));
  game = record.game;
  win = record.win;
  lose = record.lose;
  avr = record.avr;
  star = record.star;
  SetValues();
}

void Scoreboard::Update() {
  auto hit = platform::TappedObject(engine());
  if (engine().input().GetEscapeDown() || (hit && hit->tag == kBackButtonTag)) engine().LoadScene("homeScene");
}

void Scoreboard::SetValues() {
  gameText->text = "Game\t: " + std::to_string(game);
  winText->text = "Win\t\t: " + std::to_string(win);
  loseText->text = "Lose\t\t: " + std::to_string(lose);
  // The sign stands before the number: 3 wins in 8 games are 37.5 per cent, rounded to 38 and
  // shown as "%38".
  avrText->text = "Avr.\t\t: %" + std::to_string(avr);
  starText->text = "Star\t\t: ";
  SetStarImage(star);
}

void Scoreboard::SetStarImage(std::int32_t rating) {
  if (const platform::Sprite* image = race::StarImage(rating, {&star0, &star1, &star2, &star3, &star4, &star5}))
    starText->gameObject().GetComponentInChildren<platform::SpriteRenderer>()->sprite = *image;
}

}  // namespace menus
