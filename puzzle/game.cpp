/*
 * Runs one single-player game from set-up to result. Start builds everything in a fixed order,
 * then Update feeds the clock, taps and keys into the rules, with Dispatch deciding what a tap or
 * button key may do. A win, a failed check and a spent limit all pass through FinishGame, which
 * clears isPlaying and halts the pop-in by moving board.k to the end of the target list. Pausing
 * does the same but keeps the old k in tempk, while RewardedVideoGift has to work it out again.
 * `level` is the level being played and can be lower than the highest one reached, which GetLevel
 * reads.
 */
#include "puzzle/game.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "platform/engine/store_link.h"
#include "platform/engine/tap.h"
#include "puzzle/best_results.h"
#include "puzzle/choice_level.h"
#include "puzzle/colors.h"
#include "puzzle/levels.h"
#include "puzzle/number_format.h"
#include "puzzle/progress_file.h"
#include "words/preference_keys.h"

namespace puzzle {

namespace {

constexpr platform::Color32 kLightCenterTint{88, 88, 88, 255};
constexpr platform::Color32 kDarkCenterTint{255, 255, 255, 255};
constexpr platform::Color32 kLightCountColor{50, 50, 50, 255};
constexpr platform::Color32 kDarkCountColor{237, 149, 74, 255};
// Where the button group goes on levels with a count.
constexpr platform::Vector3 kButtonsWithLimit{0, 0, -4};
constexpr int kGiftFirstLevel = 10;
constexpr int kGiftLastLevel = 40;
constexpr float kGiftAmount = 30;

}  // namespace

void game::VisitFields(platform::FieldVisitor& f) {
  f.Editor("canvasLeft", canvasLeft);
  f.Editor("background", background);
  f.Editor("backgroundTarget", backgroundTarget);
  f.Editor("squareTemplate", squareTemplate);
  f.Editor("whiteBackground", whiteBackground);
  f.Editor("endScreen", endScreen);
  f.Editor("pauseScreen", pauseScreen);
  f.Editor("successScreen", successScreen);
  f.Editor("buttons", buttons);
  f.Editor("centerBackground", centerBackground);
  sprites.VisitFields(f);
  f.Editor("click", click);
  f.Editor("clock", clock);
  board.VisitFields(f);
  f.Code("size", size);
  f.Code("targetSize", targetSize);
  f.Code("gameColors", gameColors);
  f.Code("targetColors", targetColors);
  f.Code("positions", positions);
  f.Code("scales", scales);
  f.Code("levels", levels);
  f.Code("centerScales", centerScales);
  f.Code("level", level);
  f.Editor("countText", countText);
  f.Code("countdownTo", countdownTo);
  f.Code("isPlaying", isPlaying);
  f.Code("audioClick", audioClick);
  f.Code("scalingTime", scalingTime);
  f.Code("scalingSize", scalingSize);
  f.Code("tempk", tempk);
  auto* ads = dynamic_cast<platform::Component*>(adManager.Get());
  f.Code("adManager", ads ? ads->gameObject().name : std::string());
  VisitToastFields(f);
  f.Code("completedLevel", completedLevel);
  f.Code("moveCount", moveCount);
  f.Code("clickClip", clickClip_);
}

// --- Set-up ---

void game::Start() {
  // A set-up in place finds the same controller again; the search costs more than the rest of
  // the set-up's bookkeeping, so it is made only when the stored one is gone.
  if (!adManager) adManager = engine().FindObjectOfType<platform::AdvertisingRole>();
  if (auto* ads = Advertising("ShowBannerAd")) ads->ShowBannerAd();
  // Goes before the level is read and play is switched on, since it sets `level` to 0 and
  // isPlaying to false when an earlier board exists.
  ClearAll();
  successScreen->SetActive(false);
  endScreen->SetActive(false);
  pauseScreen->SetActive(false);
  level = GetLevel();
  isPlaying = true;
  moveCount = 0;
  SetLevels();
  ChoiceLevel choice = ReadChoiceLevel(engine().prefs());
  if (choice.level) {
    level = *choice.level;
  } else if (choice.rejected) {
    Warn("\"choiceLevel\" holds " + std::to_string(*choice.rejected) + ", which is no level; playing level " +
         std::to_string(level));
  }
  const std::vector<int>& row = levels[level];
  targetSize = TargetSizeOf(row);
  size = BoardSizeOf(row);
  if (LimitKind limit = LimitKindOf(level); limit != LimitKind::None) {
    const bool seconds = limit == LimitKind::Seconds;
    countdownTo = static_cast<float>(LimitOf(row));
    ShowCount(seconds ? FormatWhole(countdownTo) : FormatGeneral(countdownTo));
    countText->gameObject().SetActive(true);
    clock->gameObject().SetActive(seconds);
    click->gameObject().SetActive(!seconds);
    buttons->transform.SetPosition(kButtonsWithLimit);
  }
  // The order matters: the draw needs `size`, the squares need gameColors and the positions, and
  // the target draw removes entries from gameColors, so the board's squares must be created before
  // it runs.
  SetRandomGameColor();
  SetPositionsAndScales();
  CreateGameSquare();
  SetRandomTargetColor();
  CreateTargetSquare();
  // ApplyTheme reads the theme from this object's active state and updates the empty cells, so
  // this switch and the squares must both come first.
  whiteBackground->SetActive(words::IsLightTheme(engine().prefs()));
  ApplyTheme();
  platform::Vector2 s = centerScales[level % 6];
  centerBackground->gameObject().transform.localScale = {s.x, s.y, 0};
  auto& source = gameObject().AddComponent<platform::AudioSource>();
  audioClick = platform::Ref<platform::AudioSource>(&source, gameObject().ref().AliveToken());
  clickClip_ = engine().LoadClip("click");
}

int game::GetLevel() {
  return LoadProgress(ProgressFilePath(engine().persistentDataPath()), engine().prefs(), engine().log());
}

void game::SetLevels() {
  if (levels.empty()) levels = MakeLevelTable();
}

void game::SetPositionsAndScales() {
  // An empty positions stands for all three tables, which are filled together.
  if (!positions.empty()) return;
  positions = MakePositions();
  scales = MakeScales();
  centerScales = MakeCenterScales();
}

void game::ClearAll() {
  if (board.squareList.empty()) return;
  board.Clear(engine(), *background, *backgroundTarget);
  gameColors.clear();
  targetColors.clear();
  level = size = targetSize = board.k = 0;
  countdownTo = 0;
  ShowCount(FormatGeneral(countdownTo));
  isPlaying = false;
}

void game::SetRandomGameColor() { gameColors = DrawBoardColors(size, engine().random()); }

// Takes the target out of the board's own colours, so the squares to match it are on the board. On
// level 0, 4 of 16 entries leave gameColors and 12 remain; on level 3 all 16 go.
void game::SetRandomTargetColor() { targetColors = DrawTargetColors(gameColors, targetSize, engine().random()); }

void game::CreateGameSquare() {
  // x scales the holder and y the squares, each on both axes. A 4-board uses entry 2: holder 0.8,
  // squares 0.8625.
  const platform::Vector2 scale = scales[size - kSmallestGrid];
  background->transform.localScale = {scale.x, scale.x, 1};
  board.CreateGameSquares(engine(), *squareTemplate, *background, positions[size - kSmallestGrid],
                          {scale.y, scale.y, 1}, gameColors, sprites);
}

void game::CreateTargetSquare() {
  const platform::Vector2 scale = scales[targetSize - kSmallestGrid];
  backgroundTarget->transform.localScale = {scale.x, scale.x, 1};
  board.CreateTargetSquares(engine(), *squareTemplate, *backgroundTarget, positions[targetSize - kSmallestGrid],
                            {scale.y, scale.y, 1}, targetColors, sprites);
  scalingSize = scale.y;
}

void game::ApplyTheme() {
  bool light = whiteBackground->activeSelf();
  centerBackground->color = light ? kLightCenterTint : kDarkCenterTint;
  countText->color = light ? kLightCountColor : kDarkCountColor;
  board.ShowEmptyCells(light, sprites);
}

void game::ShowCount(const std::string& text) { countText->text = text; }

// --- Play loop ---

void game::Update() {
  float dt = engine().deltaTime();
  if (isPlaying && LimitKindOf(level) == LimitKind::Seconds) {
    // Tested before the subtraction, so the count dips below zero for one frame and the game ends
    // in the next: 0.01 less a frame of 0.016 gives -0.006, and the following Update calls
    // FinishGame.
    if (countdownTo >= 0) {
      countdownTo -= dt;
      ShowCount(FormatWhole(countdownTo));
    } else {
      FinishGame("time");
    }
  }

  // Comes after the clock, so a slide or check tapped in the frame that ends the game finds
  // isPlaying false and is dropped.
  if (auto hit = platform::TappedObject(engine())) Dispatch(std::string(hit->tag), *hit);
  HandleKeys();

  if (engine().input().GetEscapeDown()) engine().LoadScene("homeScene");

  // The growth step follows the frame time, so the pop-in takes as long at any frame rate.
  if (!board.targetSquareList.empty()) {
    // Steps handed out over an eighth of a second add up to the full scale. At 60 frames a second
    // a 2-grid target square of scale 1.7 gets about 0.227 per frame.
    scalingTime = scalingSize * engine().deltaTime() * 8;
    board.PopIn(scalingTime, clickClip_);
  }
}

void game::HandleKeys() {
  // A key does what a tap on its button does, through the same dispatch and its checks.
  const platform::Input& input = engine().input();
  using platform::Key;
  for (Key arrow : {Key::Left, Key::Right, Key::Up, Key::Down})
    if (input.GetKeyDown(arrow))
      if (auto square = board.SquareForKey(arrow)) Dispatch("square", *square);
  if (input.GetKeyDown(Key::Enter) || input.GetKeyDown(Key::Space)) Dispatch("checkButton", gameObject());
  if (input.GetKeyDown(Key::T)) Dispatch("backgroundColorButton", gameObject());
  if (input.GetKeyDown(Key::P)) {
    if (isPlaying)
      Dispatch("pauseButton", gameObject());
    else if (pauseScreen->activeSelf())
      Dispatch("continue", gameObject());
  }
}

void game::Dispatch(const std::string& tag, platform::SceneObject& hit) {
  // Play actions need a running game. The tags below this block work in any state, so a paused or
  // finished game can still be left, resumed or restarted.
  if (isPlaying) {
    if (tag == "square")
      SlideRule(hit);
    else if (tag == "backgroundColorButton")
      BackgroundColorButtonListener();
    else if (tag == "checkButton")
      CheckButtonListener();
    else if (tag == "pauseButton")
      PauseButtonListener();
  }

  if (tag == "home") {
    if (auto* ads = Advertising("HideBannerAd")) ads->HideBannerAd();
    engine().LoadScene("homeScene");
  } else if (tag == "continue") {
    pauseScreen->SetActive(false);
    isPlaying = true;
    board.k = tempk;
  } else if (tag == "repeat") {
    engine().log().Info("repeat");
    engine().LoadScene("game1");
  } else if (tag == "stagesButton") {
    if (auto* ads = Advertising("HideBannerAd")) ads->HideBannerAd();
    engine().prefs().SetString(words::keys::kPage, "game1");
    engine().LoadScene("stageScene");
  } else if (tag == "googlePlay") {
    engine().OpenURL(platform::StoreLink(engine().settings()));
  } else if (tag == "startNewLevel") {
    engine().log().Info("startNewLevel");
    Start();
  } else if (tag == "rewardedVideo") {
    if (engine().HasInternet()) {
      adManager = engine().FindObjectOfType<platform::AdvertisingRole>();
      if (auto* ads = Advertising("ShowRewardedVideo")) ads->ShowRewardedVideo();
    } else {
      try {
        showToastOnUiThread("Please, check your network connection.");
      } catch (const std::exception& e) {
        Warn(std::string("toast not shown: ") + e.what());
      }
    }
  }
}

void game::SlideRule(platform::SceneObject& tapped) {
  if (!board.Slide(tapped)) {
    engine().log().Info("null etrafında değil");
    return;
  }
  ++moveCount;
  if (LimitKindOf(level) == LimitKind::Moves) {
    // With a budget of 150, slide 150 brings the count to 0 and play continues, so the board can
    // still be checked; slide 151 ends the game.
    if (countdownTo > 0) {
      countdownTo -= 1;
      ShowCount(FormatGeneral(countdownTo));
    } else {
      // The move has been made; it was one too many.
      FinishGame("move");
    }
  }
  if (audioClick) audioClick->PlayOneShot(clickClip_);
}

void game::CheckButtonListener() {
  // Compares with targetColors and not with the squares on screen, so a check counts even before
  // the pop-in is done. One wrong check loses the game.
  if (board.ShowsTarget(targetColors, targetSize))
    SuccessSequence();
  else
    FinishGame("unsuccess");
}

void game::PauseButtonListener() {
  isPlaying = false;
  pauseScreen->SetActive(true);
  // Must come before k is overwritten. Paused at k = 3 with 9 target squares, tempk keeps 3 while
  // k becomes 9; in the other order resuming would leave the rest ungrown.
  tempk = board.k;
  board.k = static_cast<int>(board.targetSquareList.size());
}

void game::BackgroundColorButtonListener() {
  engine().log().Info("aa");
  whiteBackground->SetActive(!whiteBackground->activeSelf());
  ApplyTheme();
  words::StoreTheme(engine().prefs(), whiteBackground->activeSelf());
}

// --- End of a game ---

void game::SuccessSequence() {
  // The completed level; SetLevel raises `level`, and both tests below are about this one.
  const int completed = level;
  completedLevel = completed;
  // Must run before SetLevel, because ResultOfThisGame looks up the limit kind by `level`: after
  // winning level 17, a raised `level` of 18 would record moves and not seconds.
  RecordBestResult(BestResultsPath(engine().persistentDataPath()), completed, ResultOfThisGame(), engine().log());
  // Only a win on the highest level raises it; replaying level 3 with 12 reached leaves the
  // progress alone. The last level has no successor.
  if (completed == GetLevel() && completed != kLastLevel) SetLevel();
  auto& prefs = engine().prefs();
  // Start prefers the choice, so it has to move on too: a win on chosen level 3 stores 4, which
  // "startNewLevel" then plays.
  if (ReadChoiceLevel(prefs).level && completed != kLastLevel)
    prefs.SetInt(words::keys::kChoiceLevel, prefs.GetInt(words::keys::kChoiceLevel, 0) + 1);
  FinishGame("success");
}

BestResult game::ResultOfThisGame() const {
  // Whole seconds, rounded down: 42.7 gives 42. A check in the frame where the clock has just
  // passed zero, say at -0.006, floors to -1 and is raised to 0.
  if (LimitKindOf(level) == LimitKind::Seconds)
    return {BestResult::Kind::SecondsLeft, static_cast<int>(std::max(0.0f, std::floor(countdownTo)))};
  return {BestResult::Kind::Moves, moveCount};
}

void game::SetLevel() {
  level = level + 1;
  try {
    SaveProgress(ProgressFilePath(engine().persistentDataPath()), level);
  } catch (const std::exception& e) {
    Warn(std::string("progress not saved: ") + e.what());
  }
  engine().prefs().SetInt(words::keys::kLevel, level);
  if (auto database = engine().FindObjectOfType<platform::LevelUploadRole>())
    database->SetGameLevel(level);
  else
    Warn("no database manager in the scene; level " + std::to_string(level) + " not uploaded");
}

void game::FinishGame(const std::string& reason) {
  board.k = static_cast<int>(board.targetSquareList.size());
  isPlaying = false;
  engine().log().Info("game is finish because of " + reason);
  bool won = reason == "success";
  // A spent clock stands just below zero; zeroing it lets a later reward count from 0. After
  // "unsuccess" the remaining count is kept.
  if (reason == "time" || reason == "move") {
    countdownTo = 0;
    ShowCount(FormatGeneral(countdownTo));
  }
  FinisGameSetScreen(won);
}

void game::FinisGameSetScreen(bool gameResult) {
  if (auto* ads = Advertising("ShowVideo")) ads->ShowVideo();
  if (gameResult) {
    successScreen->SetActive(true);
    if (auto text = engine().FindWithTag("successScreenText")) {
      // Tests completedLevel and not `level`, which SetLevel may have raised: winning level 28 can
      // leave `level` at 29, too early for the final text.
      if (auto* label = text->GetComponent<platform::Text>())
        label->text = completedLevel == kLastLevel ? "Congratulations!\nCompleted all levels" : "Level Up!";
    } else {
      Warn("no object tagged \"successScreenText\" on the success screen");
    }
  } else {
    endScreen->SetActive(true);
  }
}

void game::RewardedVideoGift() {
  // The shared video object also pays out for plain videos shown after a won game or during a
  // pause; resuming then would let a won board be checked again and skip a level.
  if (!endScreen->activeSelf()) {
    engine().log().Info("game: no lost game to resume; reward ignored");
    return;
  }
  isPlaying = true;
  endScreen->SetActive(false);
  // A game lost by an early check stopped the pop-in half way; the target must become visible.
  int& k = board.k;
  const auto& targets = board.targetSquareList;
  // FinishGame moved k to the end without keeping the old value, so it is found again by counting
  // the leading squares at full scale: with the first 4 of 9 grown, k becomes 4.
  k = 0;
  while (k < static_cast<int>(targets.size()) && targets[k] &&
         targets[k]->transform.localScale == board.targetScaleforTargetSquare)
    ++k;
  if (level >= kGiftFirstLevel && level <= kGiftLastLevel) {
    // On level 12, with a limit of 50, a game lost with 35 left goes to 65 and is cut to 50; one
    // lost on time goes from 0 to 30.
    countdownTo += kGiftAmount;
    float limit = static_cast<float>(LimitOf(levels[level]));
    if (countdownTo > limit) countdownTo = limit;
    ShowCount(FormatGeneral(countdownTo));
  }
}

platform::AdvertisingRole* game::Advertising(const char* call) {
  if (adManager) return adManager.Get();
  Warn(std::string("no advertising controller in the scene; ") + call + " skipped");
  return nullptr;
}

void game::Warn(const std::string& text) { engine().log().Warning("game: " + text); }

}  // namespace puzzle
