#pragma once
// OnlineGame: the race board of "onlineGameScene". It builds a 5 × 5 board and a 3 × 3 target
// from the colours handed over by the match start, shows both star ratings, turns taps into
// slides and button presses, reports this phone's outcome into the match's state, and shows the
// result when the match watcher passes a finish report back.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/behaviour.h"
#include "platform/engine/components.h"
#include "platform/engine/math.h"
#include "platform/engine/ref.h"
#include "platform/engine/scene_object.h"
#include "puzzle/board.h"
#include "race/match_roles.h"
#include "race/race_colors.h"

namespace race {

class OnlineGame : public platform::Behaviour {
 public:
  std::string_view ClassName() const override { return "OnlineGame"; }
  void VisitFields(platform::FieldVisitor& fields) override;
  void Start() override;
  void Update() override;
  // Paused or resumed during a race: a failed outcome is reported.
  void OnApplicationPause(bool paused) override;

  // The board set-up: clears any previous match, builds board and target from the hand-over,
  // applies the theme and shows the stars. Safe to run again on a played board.
  void SetUp();
  // Ends the match for this phone with the watched state ("finish-True" or "finish-False"):
  // this phone's own outcome when it has reported, the opposite of the opponent's otherwise.
  // Counts a win at most once per match and asks for an interstitial.
  void gameFinish(const std::string& result);
  // Reports this phone's outcome (gameControl) into the match's state and stops play.
  void SetFinishGameInDB();

  void ClearAll();
  void SetPositions();
  void CreateGameSquare();
  void CreateTargetSquare();
  void SetStars();
  // Puts star<star> into the first sprite on `obje` or below it; a star outside 0 to 5 changes nothing.
  void SetStarImage(platform::SceneObject& obje, std::int32_t star);
  void BackgroundColorButtonListener();
  void CheckButtonListener();
  void CancelButtonListener();

  // Editor fields (the scene assigns them).
  platform::Ref<platform::SceneObject> userStar, oppStar, squareTemplate, whiteBackground, background, backgroundTarget,
      finishScreen, centerBackground;
  puzzle::SquareSprites sprites;  // "blue" to "yellow", "gray", "black"
  platform::Sprite star0, star1, star2, star3, star4, star5;

  // Code fields.
  // The squares of board and target, the empty cell and the pop-in.
  puzzle::Board board;
  std::vector<std::string> gameColors, targetColors;
  int size = kRaceBoardSize, targetSize = kRaceTargetSize;
  bool isPlaying = false;
  bool gameControl = false;
  std::vector<std::vector<platform::Vector3>> position3, position5;
  float scalingTime = 0;
  platform::Ref<platform::AudioSource> audioClick;
  platform::Ref<MatchSearchRole> onlineGameConnection;
  // Whether this match's win has been counted: a second finish report must not count it again.
  bool winCounted = false;
  // Whether the last frame found the network unreachable, so the loss sound starts once.
  bool connectionLost = false;

 private:
  void HandleTouch();
  // The keyboard: arrows slide, Enter or Space checks, T switches the theme.
  void HandleKeys();
  void Slide(platform::SceneObject& tapped);
  void WatchConnection();
  void ApplyTheme(bool light);
  void ShowResult(bool win, const std::string& subLine);
  void CountWin();
  void PlayOnFinishPanel(const std::string& clip);
  // The headline and sub-line labels of the finish panel (nullptr when the scene lacks them).
  platform::Text* FinishLabel(int index) const;

  // The "click" clip, looked up once per set-up.
  platform::AudioClip clickClip_;
};

}  // namespace race
