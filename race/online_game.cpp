/*
 * Runs one race board from set-up to result. SetUp takes the colours of the shared match and
 * builds both boards; Update then handles taps, keys and the connection before it animates the
 * squares. Ending a match takes two steps: a check, a cancel or a pause stops play and reports the
 * outcome, and gameFinish, given the match's state, shows the result. There isPlaying tells the
 * two sides apart: still true means the other player ended the match. gameControl carries this
 * player's own outcome between the steps.
 */
#include "race/online_game.h"

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "platform/engine/roles.h"
#include "platform/engine/store_link.h"
#include "platform/engine/tap.h"
#include "puzzle/geometry.h"
#include "race/match_roles.h"
#include "race/star_rating.h"
#include "race/static_class_for_online_game.h"
#include "words/match_states.h"
#include "words/preference_keys.h"

namespace race {

namespace {

using platform::Color32;
using platform::SceneObject;

// The holders keep the scale the scene gives them. The board's squares take the scale of the
// grid table; the target's grow larger than the table's, since the scene shrinks its holder.
constexpr float kTargetFinalScale = 1.1f;
// The pop-in's growth step is this many frame durations, fixed at the set-up.
constexpr float kPopInFrames = 9;

constexpr Color32 kLightCenterTint{88, 88, 88, 255};
constexpr Color32 kDarkCenterTint{255, 255, 255, 255};
constexpr Color32 kLightLabel{0, 0, 0, 255};
constexpr Color32 kDarkLabel{255, 255, 255, 255};

const char* const kWinHeadline = "WOW!\nYou Win!";
const char* const kLoseHeadline = "OOPS!\nYou Lose!";

// The first component of type `Display` (a sprite renderer, an image, a text) on `object` or below
// it, depth first.
template <class Display>
Display* FirstBelow(SceneObject& object) {
  if (auto* found = object.GetComponent<Display>()) return found;
  for (auto* child : object.transform.children())
    if (auto* found = FirstBelow<Display>(child->gameObject())) return found;
  return nullptr;
}

// Every text component on `object` or below it, depth first.
void TextsBelow(SceneObject& object, std::vector<platform::Text*>& out) {
  // Goes through the component list so that an object with several texts adds each of them; the
  // resulting order is what FinishLabel's index counts.
  for (const auto& component : object.components())
    if (auto* text = dynamic_cast<platform::Text*>(component.get())) out.push_back(text);
  for (auto* child : object.transform.children()) TextsBelow(child->gameObject(), out);
}

// Searches only below the panel's first child, because the star picture sits below the second.
// Null when the panel is gone or holds no text there.
platform::Text* LabelOfPanel(const platform::Ref<SceneObject>& panel) {
  if (!panel) return nullptr;
  auto* first = panel->transform.GetChild(0);
  return first ? FirstBelow<platform::Text>(first->gameObject()) : nullptr;
}

}  // namespace

void OnlineGame::VisitFields(platform::FieldVisitor& f) {
  f.Editor("userStar", userStar);
  f.Editor("oppStar", oppStar);
  f.Editor("squareTemplate", squareTemplate);
  f.Editor("whiteBackground", whiteBackground);
  f.Editor("background", background);
  f.Editor("backgroundTarget", backgroundTarget);
  f.Editor("finishScreen", finishScreen);
  f.Editor("centerBackground", centerBackground);
  // Passes the same visitor on, so the sprite fields are listed beside this class's own without a
  // prefix; a new field here should not reuse a name such as "blue".
  sprites.VisitFields(f);
  f.Editor("star0", star0);
  f.Editor("star1", star1);
  f.Editor("star2", star2);
  f.Editor("star3", star3);
  f.Editor("star4", star4);
  f.Editor("star5", star5);
  board.VisitFields(f);
  f.Code("gameColors", gameColors);
  f.Code("targetColors", targetColors);
  f.Code("size", size);
  f.Code("targetSize", targetSize);
  f.Code("isPlaying", isPlaying);
  f.Code("gameControl", gameControl);
  f.Code("position3", position3);
  f.Code("position5", position5);
  f.Code("scalingTime", scalingTime);
  f.Code("audioClick", audioClick);
  // The ref points to a role interface, which has no name of its own, so it is shown by the name
  // of the scene object carrying it, or as empty text before a search was looked up.
  std::string connection;
  if (auto* behaviour = dynamic_cast<platform::Behaviour*>(onlineGameConnection.Get()))
    connection = behaviour->gameObject().name;
  f.Code("onlineGameConnection", connection);
  f.Code("winCounted", winCounted);
  f.Code("connectionLost", connectionLost);
  f.Code("clickClip", clickClip_);
}

void OnlineGame::Start() { SetUp(); }

// The order matters: the previous match's squares and colours go first, the new colours and
// positions must be in place before squares are created, and the theme comes after that because it
// also gives the empty cells their look.
void OnlineGame::SetUp() {
  ClearAll();
  if (auto* subLine = FinishLabel(1)) subLine->text = "";
  finishScreen->SetActive(false);
  gameColors = StaticClassForOnlineGame::match.gameColors;
  targetColors = StaticClassForOnlineGame::match.targetColors;
  SetPositions();
  CreateGameSquare();
  CreateTargetSquare();
  isPlaying = true;
  winCounted = false;
  connectionLost = false;
  // The growth step is fixed here for the whole match, from the frame the board was set up in.
  scalingTime = engine().deltaTime() * kPopInFrames;

  bool light = words::IsLightTheme(engine().prefs());
  whiteBackground->SetActive(light);
  ApplyTheme(light);

  auto& source = gameObject().AddComponent<platform::AudioSource>();
  // The ref takes the alive token of the object that holds the new source, which ties its validity
  // to that object.
  audioClick = platform::Ref<platform::AudioSource>(&source, gameObject().ref().AliveToken());
  clickClip_ = engine().LoadClip("click");
  SetStars();
}

void OnlineGame::ClearAll() {
  board.Clear(engine(), *background, *backgroundTarget);
  gameColors.clear();
  targetColors.clear();
}

void OnlineGame::SetPositions() {
  position5 = puzzle::PositionsFor(size);
  position3 = puzzle::PositionsFor(targetSize);
}

void OnlineGame::CreateGameSquare() {
  // The table starts at the smallest grid, so a board of exactly that size takes entry 0. The y
  // entry serves both directions, which keeps the squares square.
  const float scale = puzzle::MakeScales()[size - puzzle::kSmallestGrid].y;
  board.CreateGameSquares(engine(), *squareTemplate, *background, position5, {scale, scale, 1}, gameColors, sprites);
}

void OnlineGame::CreateTargetSquare() {
  board.CreateTargetSquares(engine(), *squareTemplate, *backgroundTarget, position3,
                            {kTargetFinalScale, kTargetFinalScale, 1}, targetColors, sprites);
}

// The picture is each panel's second child. Without a known rating the opponent's picture keeps
// the look it already has.
void OnlineGame::SetStars() {
  if (auto* image = userStar->transform.GetChild(1))
    SetStarImage(image->gameObject(), StaticClassForOnlineGame::GetStarNumber(engine().prefs()));
  if (auto* image = oppStar->transform.GetChild(1))
    if (auto star = StaticClassForOnlineGame::match.opponentStar) SetStarImage(image->gameObject(), *star);
}

// A sprite renderer is preferred and an interface image is the fallback, so either kind of picture
// works. When StarImage gives no sprite, the picture stays as it is.
void OnlineGame::SetStarImage(SceneObject& obje, std::int32_t star) {
  const platform::Sprite* sprite = StarImage(star, {&star0, &star1, &star2, &star3, &star4, &star5});
  if (!sprite) return;
  if (auto* renderer = FirstBelow<platform::SpriteRenderer>(obje))
    renderer->sprite = *sprite;
  else if (auto* image = FirstBelow<platform::UiImage>(obje))
    image->sprite = *sprite;
}

// Input comes before the connection check, so a check pressed in the frame the network drops still
// ends the match by its own outcome before WatchConnection looks at isPlaying.
void OnlineGame::Update() {
  HandleTouch();
  HandleKeys();
  WatchConnection();
  board.PopIn(scalingTime, clickClip_);
}

void OnlineGame::HandleTouch() {
  auto hit = platform::TappedObject(engine());
  if (!hit) return;
  SceneObject& object = *hit;
  const std::string tag = object.tag;
  // These four tags act only during play. The ones further down act in either state, so home and
  // play again still work once the match has ended.
  if (isPlaying) {
    if (tag == "square")
      Slide(object);
    else if (tag == "backgroundColorButtonOnlineGame")
      BackgroundColorButtonListener();
    else if (tag == "checkButtonOnlineGame")
      CheckButtonListener();
    else if (tag == "cancelButtonOnlineGame")
      CancelButtonListener();
  }
  if (tag == "homeOnline") {
    engine().LoadScene("homeScene");
  } else if (tag == "repeatOnline") {
    // Looked up at the tap and then kept, because the search window's cancel button ends the
    // search through this same ref.
    onlineGameConnection = engine().FindObjectOfType<MatchSearchRole>();
    if (onlineGameConnection)
      onlineGameConnection->StartOnlineGameRequest();
    else
      engine().log().Warning("OnlineGame: the scene has no match search for the play-again button");
  } else if (tag == "googlePlayOnline") {
    engine().OpenURL(platform::StoreLink(engine().settings()));
  } else if (tag == "cancelButtonSearchWindow") {
    if (onlineGameConnection) onlineGameConnection->EndOnlineGameRequest();
  }
}

void OnlineGame::HandleKeys() {
  // As on the single-player board, but without P: a race has no pause, and a pause hands the
  // race to the other player.
  if (!isPlaying) return;
  const platform::Input& input = engine().input();
  using platform::Key;
  // Each arrow is tested on its own, so two pressed in one frame can give two slides, the second
  // judged on the board the first one left.
  for (Key arrow : {Key::Left, Key::Right, Key::Up, Key::Down})
    if (input.GetKeyDown(arrow))
      if (auto square = board.SquareForKey(arrow)) Slide(*square);
  // A check wins over T when both are pressed in the same frame.
  if (input.GetKeyDown(Key::Enter) || input.GetKeyDown(Key::Space))
    CheckButtonListener();
  else if (input.GetKeyDown(Key::T))
    BackgroundColorButtonListener();
}

// The click sounds only for a move that took place; a refused one leaves just a log line.
void OnlineGame::Slide(SceneObject& tapped) {
  if (!board.Slide(tapped)) {
    engine().log().Info("null etrafında değil");
    return;
  }
  if (audioClick) audioClick->PlayOneShot(clickClip_);
}

// Runs every frame, so the panel is held open and its texts are rewritten for as long as the
// connection is missing. connectionLost limits the sound to the first such frame and is reset when
// the connection returns, so a later loss sounds again.
void OnlineGame::WatchConnection() {
  if (engine().HasInternet()) {
    connectionLost = false;
    return;
  }
  auto& prefs = engine().prefs();
  if (isPlaying && prefs.GetString(words::keys::kExGameId) == words::kAutomaticMatch) {
    // Nobody else watches a match against the automatic opponent: keep its key so the next
    // home-scene start closes it, since nothing can be written now.
    prefs.SetString(words::keys::kExGameId, StaticClassForOnlineGame::gameId);
    isPlaying = false;
    gameControl = false;
  }
  finishScreen->SetActive(true);
  if (auto* headline = FinishLabel(0)) headline->text = kLoseHeadline;
  if (auto* subLine = FinishLabel(1)) subLine->text = "You are disconnected";
  if (!connectionLost) PlayOnFinishPanel("windowFail");
  connectionLost = true;
}

// Takes the theme as an argument and does not read the preference, so the theme button can apply a
// choice before storing it.
void OnlineGame::ApplyTheme(bool light) {
  if (auto* sprite = centerBackground->GetComponent<platform::SpriteRenderer>())
    sprite->color = light ? kLightCenterTint : kDarkCenterTint;
  for (auto* panel : {&userStar, &oppStar})
    if (auto* label = LabelOfPanel(*panel)) label->color = light ? kLightLabel : kDarkLabel;
  board.ShowEmptyCells(light, sprites);
}

// The white background's active state stands for the theme in use, and the toggle flips that
// instead of the stored preference.
void OnlineGame::BackgroundColorButtonListener() {
  bool light = !whiteBackground->activeSelf();
  whiteBackground->SetActive(light);
  ApplyTheme(light);
  words::StoreTheme(engine().prefs(), light);
}

// A check is final: a board that does not show the target also ends the match, with gameControl
// false.
void OnlineGame::CheckButtonListener() {
  gameControl = board.ShowsTarget(targetColors, targetSize);
  SetFinishGameInDB();
}

void OnlineGame::CancelButtonListener() {
  gameControl = false;
  SetFinishGameInDB();
}

// A match already ended is left alone; otherwise a pause after a correct check would replace the
// winning outcome with a loss.
void OnlineGame::OnApplicationPause(bool paused) {
  if (!isPlaying) return;
  gameControl = false;
  SetFinishGameInDB();
}

// Play stops first, so further board taps are ignored and gameFinish can tell that this side ended
// the match. With an empty key there is no match to report, and the preference below is left alone
// too.
void OnlineGame::SetFinishGameInDB() {
  isPlaying = false;
  const std::string& matchKey = StaticClassForOnlineGame::gameId;
  if (matchKey.empty()) return;
  if (auto report = engine().FindObjectOfType<MatchReportRole>())
    report->WriteMatchState(matchKey, words::FinishState(gameControl));
  else
    engine().log().Warning("OnlineGame: no database manager to report the outcome to");
  auto& prefs = engine().prefs();
  // Only the mark of an automatic match is cleared; a match id kept for repair stays.
  if (prefs.GetString(words::keys::kExGameId) == words::kAutomaticMatch) prefs.SetString(words::keys::kExGameId, "");
}

void OnlineGame::gameFinish(const std::string& result) {
  // With the key gone, a later SetFinishGameInDB returns before writing, so the finished match's
  // state is not overwritten from here.
  StaticClassForOnlineGame::gameId.clear();
  finishScreen->SetActive(true);
  if (auto* subLine = FinishLabel(1)) subLine->text = "";
  // Still playing means the other side ended the match: its success is this player's loss, and any
  // other state, such as a cancel, is this player's win. Once play has stopped here, gameControl
  // decides and `result` is ignored.
  if (isPlaying) {
    if (result == words::kStateFinishTrue)
      ShowResult(false, "Opponent has complated");
    else
      ShowResult(true, "Opponent Lost");
  } else {
    ShowResult(gameControl, "");
  }
  if (auto ads = engine().FindObjectOfType<platform::AdvertisingRole>()) ads->ShowInterstitialAd();
}

// An empty subLine leaves the second label as it is; gameFinish has blanked it beforehand.
void OnlineGame::ShowResult(bool win, const std::string& subLine) {
  if (auto* headline = FinishLabel(0)) headline->text = win ? kWinHeadline : kLoseHeadline;
  if (!subLine.empty())
    if (auto* label = FinishLabel(1)) label->text = subLine;
  PlayOnFinishPanel(win ? "windowSuccess" : "windowFail");
  if (win) CountWin();
}

void OnlineGame::CountWin() {
  // Both phones may report at nearly the same moment; the second report shows the result again
  // but the match is still one win.
  if (winCounted) return;
  winCounted = true;
  auto& prefs = engine().prefs();
  // With 7 wins stored, 8 goes to both the database and the preference. The preference is raised
  // even when no manager is there to take the write.
  std::int32_t wins = prefs.GetInt(words::keys::kWinCount, 0) + 1;
  if (auto report = engine().FindObjectOfType<MatchReportRole>())
    report->WritePlayerWins(prefs.GetString(words::keys::kId), wins);
  prefs.SetInt(words::keys::kWinCount, wins);
}

// A panel without its own audio source falls back to the engine's playback, so the result is still
// heard.
void OnlineGame::PlayOnFinishPanel(const std::string& clip) {
  if (auto* source = finishScreen->GetComponent<platform::AudioSource>())
    source->PlayOneShot(engine().LoadClip(clip));
  else
    engine().PlaySound(engine().LoadClip(clip));
}

// Index 0 is the headline and 1 the line under it, counted over the texts below the panel's first
// child, so adding or reordering texts in the scene shifts them. With a single text, index 1 gives
// null and the callers skip that label.
platform::Text* OnlineGame::FinishLabel(int index) const {
  if (!finishScreen) return nullptr;
  auto* first = finishScreen->transform.GetChild(0);
  if (!first) return nullptr;
  std::vector<platform::Text*> texts;
  TextsBelow(first->gameObject(), texts);
  return index < static_cast<int>(texts.size()) ? texts[index] : nullptr;
}

}  // namespace race
