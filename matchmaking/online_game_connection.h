#pragma once
// OnlineGameConnection: the player's side of a search for an online race. It shows the search
// window, starts matchmaking on the database manager, counts down the seconds after which the
// match starts against the automatic opponent, draws the colours of a match it opens or takes
// those of a match it joins, and, when the match starts, hands colours and the opponent's
// rating to the race and opens (or restarts) the race scene. One sits in every scene that offers
// a search (home and race); the one of the active scene is the one matchmaking uses.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/android/toast_behaviour.h"
#include "platform/engine/ref.h"
#include "race/match_hand_over.h"
#include "race/match_roles.h"
#include "race/race_colors.h"

namespace matchmaking {

class DBManager;

class OnlineGameConnection : public platform::ToastBehaviour, public race::MatchSearchRole {
 public:
  std::string_view ClassName() const override { return "OnlineGameConnection"; }
  void VisitFields(platform::FieldVisitor& fields) override;
  // The search countdown; the automatic start follows in the first frame that begins with no
  // time left.
  void Update() override;

  // Starts a search: without internet a toast and nothing else; otherwise the window, a
  // countdown of 6, 7 or 8 seconds and the matchmaking request. A failing request is logged,
  // stops the countdown and tells the player; the window stays for its cancel button.
  void StartOnlineGameRequest() override;
  // Ends the search: no countdown, the window hidden, the current match closed.
  void EndOnlineGameRequest() override;
  // The match has turned "playing": hands the match with the opponent's rating to the race and
  // opens the race scene, or sets its board up again in place.
  void gameStart(std::optional<std::int32_t> opponentStar);

  // Draws the board colours of a new match (side `size`), and its colour text for the record.
  void SetRandomGameColor();
  std::string GetRandomGameColor() const;
  // Draws the target colours from the board colours drawn before, and its colour text.
  void SetRandomTargetColor();
  std::string GetRandomTargetColor() const;
  // Takes a joined match as its record was read, logging each target colour.
  void SetMatchFromDB(race::MatchHandOver joined);
  // Whether the device reports internet reachability of any kind.
  bool CheckInternet() const;

  // The match of this search: its key, colours, and (on a joining phone) the opener's rating.
  race::MatchHandOver match;
  int size = race::kRaceBoardSize;
  int targetSize = race::kRaceTargetSize;
  platform::Ref<DBManager> dbManager;
  bool countControl = false;
  float countdownTo = 0;

 private:
  void MoveSearchWindow(float x);
};

}  // namespace matchmaking
