#pragma once
// game: the controller of the single-player scene "game1". At scene start it decides the level
// (the highest reached, or the one chosen in stage selection), draws the colours, builds the
// board and the target and applies the theme; every frame it runs the clock, turns a tap into a
// slide or a button press, and pops the target squares in one by one; at the end of a game it
// stores the progress and shows the success or the end screen.
//
// Other folders' controllers are reached through roles found in the scene: the advertising
// controller (banner, videos), the database manager (level upload). A scene without one of
// them plays on; the missing call is logged as a warning.

#include <string>
#include <vector>

#include "platform/android/toast_behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/ref.h"
#include "platform/engine/roles.h"
#include "puzzle/best_results.h"
#include "puzzle/board.h"
#include "puzzle/geometry.h"

namespace puzzle {

class game : public platform::ToastBehaviour, public platform::RewardedGiftRole {
 public:
  std::string_view ClassName() const override { return "game"; }
  void VisitFields(platform::FieldVisitor& fields) override;

  // Scene start: the whole set-up (also run again in place by "startNewLevel").
  void Start() override;
  // The frame routine: clock, tap, back key, pop-in animation, in this order.
  void Update() override;

  // Check button: the board match rule, then the success sequence or the end of a lost game.
  void CheckButtonListener();
  // Pause button: stops play and the pop-in animation and shows the pause screen.
  void PauseButtonListener();
  // Theme button: switches between the light and the dark background and stores the choice.
  void BackgroundColorButtonListener();

  // Ends the game for `reason`: "success" (won), "unsuccess", "time" or "move" (lost).
  void FinishGame(const std::string& reason);
  // Asks for the video advertisement and shows the success screen (won) or the end screen.
  void FinisGameSetScreen(bool gameResult);
  // Raises the highest level reached by one: progress file, preference "level", database.
  void SetLevel();
  // A rewarded video paid out: a game shown as lost resumes on the same board, from level 10 on
  // with up to 30 more seconds or moves, never more than the level's limit. Ignored (and
  // logged) when no lost game is on screen.
  void RewardedVideoGift() override;

  // The highest level reached, from the progress file (created, or recovered when damaged).
  int GetLevel();
  // The level table and the geometry, each built once per scene instance.
  void SetLevels();
  void SetPositionsAndScales();
  // Removes the previous board and target and resets the counters; nothing on the first start.
  void ClearAll();
  // The colour draws of the board and then of the target (which consumes the board's list).
  void SetRandomGameColor();
  void SetRandomTargetColor();
  // Creates the square objects of the board and of the target from the template.
  void CreateGameSquare();
  void CreateTargetSquare();

  // Editor fields: assigned by the scene file.
  platform::Ref<platform::SceneObject> canvasLeft;  // not used by the code
  platform::Ref<platform::SceneObject> background;
  platform::Ref<platform::SceneObject> backgroundTarget;
  platform::Ref<platform::SceneObject> squareTemplate;
  platform::Ref<platform::SceneObject> whiteBackground;
  platform::Ref<platform::SceneObject> endScreen;
  platform::Ref<platform::SceneObject> pauseScreen;
  platform::Ref<platform::SceneObject> successScreen;
  platform::Ref<platform::SceneObject> buttons;
  platform::Ref<platform::SpriteRenderer> centerBackground;
  SquareSprites sprites;  // "blue" to "yellow", "gray", "black"
  platform::Ref<platform::UiImage> click;
  platform::Ref<platform::UiImage> clock;

  platform::Ref<platform::Text> countText;

  // Code fields.
  // The squares of board and target, the empty cell and the pop-in.
  Board board;
  int size = 0;
  int targetSize = 0;
  std::vector<std::string> gameColors;
  std::vector<std::string> targetColors;
  PositionTable positions;
  std::vector<platform::Vector2> scales;
  std::vector<std::vector<int>> levels;
  std::vector<platform::Vector2> centerScales;
  int level = 0;
  float countdownTo = 0;
  bool isPlaying = false;
  platform::Ref<platform::AudioSource> audioClick;
  float scalingTime = 0;
  float scalingSize = 0;
  int tempk = 0;
  platform::Ref<platform::AdvertisingRole> adManager;
  // The level of the last won game, kept across SetLevel for the success text.
  int completedLevel = 0;
  // Slides made in this game, for the best result of a level won without a clock.
  int moveCount = 0;

 private:
  void Dispatch(const std::string& tag, platform::SceneObject& hit);
  // The keyboard: arrows slide, Enter or Space checks, P pauses and resumes, T switches the theme.
  void HandleKeys();
  void SlideRule(platform::SceneObject& tapped);
  void SuccessSequence();
  // The result of the game just won: seconds left on a timed level, else the moves made.
  BestResult ResultOfThisGame() const;
  // Tint, count text colour and empty squares for the theme `whiteBackground` now shows.
  void ApplyTheme();
  void ShowCount(const std::string& text);
  void PlaceButtonsForALimit();
  // The advertising controller stored at scene start; a warning naming `call` when there is none.
  platform::AdvertisingRole* Advertising(const char* call);
  void Warn(const std::string& text);

  // The "click" clip, looked up once per set-up.
  platform::AudioClip clickClip_;
};

}  // namespace puzzle
