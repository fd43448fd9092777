/*
 * Carries one search from its start to the race or to a cancel. StartOnlineGameRequest shows the
 * window, arms the countdown and calls the database manager; Update runs the countdown and then
 * asks for the automatic start; gameStart or EndOnlineGameRequest finishes it. They share `match`,
 * filled either by the colour setters or by SetMatchFromDB, and countControl, which is true only
 * while the countdown runs.
 */
#include "matchmaking/online_game_connection.h"

#include <exception>
#include <stdexcept>

#include "matchmaking/db_manager.h"
#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "race/online_game.h"
#include "race/race_colors.h"
#include "race/static_class_for_online_game.h"

namespace matchmaking {

namespace {

constexpr float kWindowShownX = 0;
// The home scene takes an x of exactly 0 to mean the window is shown; anywhere else is hidden.
constexpr float kWindowHiddenX = 10;
constexpr float kWindowZ = -3;

}  // namespace

void OnlineGameConnection::VisitFields(platform::FieldVisitor& f) {
  f.Code("key", match.key);
  f.Code("gameColors", match.gameColors);
  f.Code("targetColors", match.targetColors);
  f.Code("size", size);
  f.Code("targetSize", targetSize);
  f.Code("dbManager", dbManager ? std::string("DBManager") : std::string());
  VisitToastFields(f);
  f.Code("countControl", countControl);
  f.Code("countdownTo", countdownTo);
  f.Code("opponentStar", match.opponentStar);
}

bool OnlineGameConnection::CheckInternet() const { return engine().HasInternet(); }

void OnlineGameConnection::MoveSearchWindow(float x) {
  if (auto window = engine().FindWithTag("searchWindow"))
    window->transform.SetPosition({x, 0, kWindowZ});
  else
    engine().log().Warning("OnlineGameConnection: the scene has no object tagged searchWindow");
}

void OnlineGameConnection::StartOnlineGameRequest() {
  if (!CheckInternet()) {
    showToastOnUiThread("Please, check your internet connection");
    return;
  }
  countControl = true;
  countdownTo = static_cast<float>(engine().random().Range(6, 9));
  MoveSearchWindow(kWindowShownX);
  try {
    // A missing manager is thrown so that it ends in the same handler as a failing request:
    // countdown stopped, player told.
    dbManager = engine().FindObjectOfType<DBManager>();
    if (!dbManager) throw std::runtime_error("no database manager in the scene");
    dbManager->OnlineGameRequest();
  } catch (const std::exception& e) {
    engine().log().Warning(std::string("Error when start the online game, e: ") + e.what());
    countControl = false;
    countdownTo = 0;
    showToastOnUiThread("Sorry, the servers are undergoing maintenance at the moment. Please try again soon.");
  }
}

void OnlineGameConnection::Update() {
  if (!countControl) return;
  if (countdownTo > 0) {
    // The frame that uses up the time still returns: with 0.01 s left and a frame of 0.016 s the
    // value becomes -0.006, and the next frame makes the automatic start.
    countdownTo -= engine().deltaTime();
    return;
  }
  // Cleared before the call, so that the automatic start is asked for once even when it throws,
  // not again in each later frame.
  countControl = false;
  try {
    if (!dbManager) throw std::runtime_error("no database manager");
    dbManager->AutomaticStart();
  } catch (const std::exception& e) {
    engine().log().Warning(std::string("Error when start the automatic online game, e: ") + e.what());
  }
}

void OnlineGameConnection::EndOnlineGameRequest() {
  countControl = false;
  MoveSearchWindow(kWindowHiddenX);
  // A cancel can come before this object has started a search, so the manager is looked up here
  // too.
  if (!dbManager) dbManager = engine().FindObjectOfType<DBManager>();
  if (dbManager) dbManager->EndupOnlineGameRequest();
}

void OnlineGameConnection::gameStart(std::optional<std::int32_t> opponentStar) {
  countControl = false;
  // Set before the copy below, so that the race gets the rating. An empty value also replaces a
  // rating left in `match`.
  match.opponentStar = opponentStar;
  race::StaticClassForOnlineGame::match = match;
  MoveSearchWindow(kWindowHiddenX);
  // Already in the race scene, the board is set up in place; if no OnlineGame is found there, the
  // scene is loaded again.
  if (engine().ActiveSceneName() == "onlineGameScene") {
    if (auto game = engine().FindObjectOfType<race::OnlineGame>()) {
      game->SetUp();
      return;
    }
  }
  engine().LoadScene("onlineGameScene");
}

void OnlineGameConnection::SetRandomGameColor() {
  match.gameColors = race::DrawRaceBoardColors(engine().random(), size);
}

std::string OnlineGameConnection::GetRandomGameColor() const { return race::JoinColors(match.gameColors); }

void OnlineGameConnection::SetRandomTargetColor() {
  // Reads match.gameColors, so SetRandomGameColor must run first; otherwise the targets come from
  // the colours of an earlier match.
  match.targetColors = race::DrawRaceTargetColors(engine().random(), match.gameColors, targetSize);
}

std::string OnlineGameConnection::GetRandomTargetColor() const { return race::JoinColors(match.targetColors); }

void OnlineGameConnection::SetMatchFromDB(race::MatchHandOver joined) {
  match = std::move(joined);
  for (const auto& name : match.targetColors) engine().log().Info("targetColors: " + name);
}

}  // namespace matchmaking
