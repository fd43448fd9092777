#pragma once
// DBManager: the database manager. One scene object carries it from the first scene on, and
// the engine keeps that object across scene loads, so a match search begun on the home scene
// keeps its state and its subscriptions in the race scene. It owns the root reference of the
// database and the player's identity, mirrors the single-player level into the player record,
// and carries the online operations of the matchmaking (matchmaking.h), the match watcher
// (match_state_watcher.h) and the promotion panel, which scenes and tests reach through it.
//
// The scene should give the manager an object of its own: when a scene that carries one is
// loaded again, the newcomer destroys its whole object so that exactly one manager stays
// reachable by class.
//
// Every operation returns at once; reads complete later, on the main thread.

#include <cstdint>
#include <functional>
#include <string>

#include "matchmaking/match_state_watcher.h"
#include "matchmaking/matchmaking.h"
#include "matchmaking/player_id.h"
#include "platform/android/toast_behaviour.h"
#include "platform/database/database_client.h"
#include "platform/engine/ref.h"
#include "platform/engine/roles.h"
#include "race/match_roles.h"

namespace matchmaking {

class DBManager : public platform::ToastBehaviour, public platform::LevelUploadRole, public race::MatchReportRole {
 public:
  std::string_view ClassName() const override { return "DBManager"; }
  void VisitFields(platform::FieldVisitor& fields) override;
  // Keeps this object across scene loads, or destroys it when another manager is already there.
  void Awake() override;

  // --- Connection and identity (db_manager.cpp) ---

  // The manager that connected first; empty before any did.
  static platform::Ref<DBManager> Instance;
  // Takes the root reference of the configured database, once; later calls do nothing. Throws
  // std::runtime_error when the executable provides no database client.
  void ConnectNimboDB();
  // Draws a new player id, checks that no record has it (drawing again when one has), then
  // writes the new record and stores the id in the preference "id". Callers connect first; a
  // failed check ends the sign-in without effect. Throws std::logic_error when not connected.
  void SignIn();
  // With internet reachability, connects and writes `level` as the player's "level". Skipped
  // while the player has no id; a failure is logged as "ein SetGameLevel: " and the reason.
  void SetGameLevel(int level) override;
  // True when the device reports internet reachability (carrier data or a local network).
  bool CheckInternet() const;

  // --- The end of a match, for the race (db_manager.cpp) ---

  // Connects if needed and writes `state` as text at "Games" / matchKey / "state". A key the
  // database does not accept (an empty one, say) is logged and nothing is written.
  void WriteMatchState(const std::string& matchKey, const std::string& state) override;
  // Connects if needed and writes `wins` as a number at "players" / playerId / "win"; an empty or
  // bad id is logged and nothing is written.
  void WritePlayerWins(const std::string& playerId, std::int32_t wins) override;

  // --- Matchmaking (forwarded to `matchmaker`) ---

  // Connects, signs in when the phone has no id yet (without waiting), and looks for the newest
  // waiting match: a sound one is joined, otherwise a match is opened under the next key. A new
  // request or a cancel drops whatever an earlier request still has in flight. Throws when the
  // database client cannot be reached at all (no client, not connected).
  void OnlineGameRequest() { matchmaker.OnlineGameRequest(); }
  // Cancels the current search: its answers still in flight are dropped, its match no longer
  // counts as this phone's, and the match named by gameId is marked "closed".
  void EndupOnlineGameRequest() { matchmaker.EndupOnlineGameRequest(); }
  // Starts the current search's match against the automatic opponent: "exGameId" becomes
  // "auto", a random rating from 0 to 5 is written as its "userOtherStar", the state "playing".
  // When the search has not learned its key yet, the start follows as soon as it does.
  void AutomaticStart() { matchmaker.AutomaticStart(); }

  // --- Match state watcher (forwarded to `watcher`) ---

  // A report of the state of match `matchKey` (the subscription that reported). Only a change
  // of the current match counts: "playing" counts a game once and starts the race, a finish
  // state ends it; errors, repeats, other matches and unknown states are ignored.
  void HandleValueChanged(const std::string& matchKey, const platform::DatabaseResult& args) {
    watcher.HandleValueChanged(matchKey, args);
  }
  // Marks the match kept in "exGameId" "ex-finish-False" and empties the preference; a value
  // that is no match key is dropped with a warning. Callers connect first.
  void FixPastGameDataDB() { watcher.FixPastGameDataDB(); }

  // --- Promotion panel (promotion_panel.cpp) ---

  // Reads "NewGame" once; when the answer comes, the home scene's panel shows the promoted game's
  // name and StaticClassForOnlineGame::newGameLink takes its link. Callers connect first: throws
  // std::logic_error when not connected.
  void ShowMyGameAd();

  // --- Fields ---

  // The root of the database; unset until connected.
  platform::DatabaseReference mDatabaseRef;
  // The match key of the match this manager takes part in; "0" while an opener waits for the
  // match counter.
  std::string count;
  // Where sign-ins get their ids; tests swap it to choose the ids drawn.
  std::function<std::string()> drawPlayerId = DrawPlayerId;
  // The search for a match and the watch over the matches found; both use the fields above.
  Matchmaking matchmaker{*this};
  MatchStateWatcher watcher{*this};

 protected:
  // A handle on this manager that empties when its object is destroyed, for continuations.
  platform::Ref<DBManager> Self();

 private:
  void SignInChecked(const std::string& playerId, const std::string& record, const platform::DatabaseResult& result);
};

}  // namespace matchmaking
