/*
 * Turns state reports from the database into the start and end of a race. Watch subscribes to a
 * match and its reports go to HandleValueChanged; the first "playing" of the current match raises
 * the game count and leads to StartRace, at once for a joiner and after one more read for an
 * opener. The manager supplies the root reference, which must be set before watching or repairing,
 * and its count field, which decides the current match.
 */
#include "matchmaking/match_state_watcher.h"

#include <algorithm>

#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "matchmaking/online_game_connection.h"
#include "platform/engine/engine.h"
#include "platform/engine/fields.h"
#include "race/online_game.h"
#include "words/decimal_text.h"
#include "words/match_states.h"
#include "words/preference_keys.h"

namespace matchmaking {

using platform::DatabaseResult;

void MatchStateWatcher::VisitFields(platform::FieldVisitor& fields) const {
  std::vector<std::string> stars, states;
  for (const auto& [key, star] : openerStars) stars.push_back(key + "=" + std::to_string(star));
  for (const auto& [key, state] : lastStates) states.push_back(key + "=" + state);
  fields.Code("openerStars", stars);
  fields.Code("lastStates", states);
  fields.Code("startedMatches", std::vector<std::string>(startedMatches.begin(), startedMatches.end()));
}

// The watcher is a member of the manager, so its handle borrows the life token of the manager's
// object and empties with it; the callbacks test it before touching anything.
platform::Ref<MatchStateWatcher> MatchStateWatcher::Self() {
  return platform::Ref<MatchStateWatcher>(this, manager_.gameObject().ref().AliveToken());
}

void MatchStateWatcher::Watch(const std::string& matchKey, std::optional<std::int32_t> openerStar) {
  // Stored before subscribing: a "playing" report that found no entry would take the opener's path
  // and read userOtherStar, which holds the joiner's own rating.
  if (openerStar) openerStars[matchKey] = *openerStar;
  MatchState(manager_.mDatabaseRef, matchKey).Subscribe([self = Self(), matchKey](const DatabaseResult& report) {
    if (self) self->HandleValueChanged(matchKey, report);
  });
}

void MatchStateWatcher::HandleValueChanged(const std::string& matchKey, const DatabaseResult& args) {
  if (args.IsFailure() || !args.HasValue()) return;
  if (!args.Snapshot().IsText()) {
    manager_.engine().log().Warning("match " + matchKey + ": a state that is not a text is ignored");
    return;
  }
  const std::string state = args.Snapshot().AsText();
  // A subscription that reconnects reports the state it finds again; only a change counts.
  auto& last = lastStates[matchKey];
  // A new match begins with an empty entry, so "waiting", "playing", "playing" acts on the second
  // and drops the third. The state is remembered even when a check below ignores it.
  if (last == state) return;
  last = state;

  if (state == words::kStatePlaying) {
    if (matchKey != manager_.count) {
      manager_.engine().log().Info("match " + matchKey + " is not the current match; its start is ignored");
      return;
    }
    // Catches what the change test lets through, such as "playing" coming back after another
    // state; insert reports false for a key already present.
    if (!startedMatches.insert(matchKey).second) return;
    auto& prefs = manager_.engine().prefs();
    // A missing count reads as 0, so the first game gives 1; the player record gets this total,
    // not an increment.
    std::int32_t games = prefs.GetInt(words::keys::kGameCount, 0) + 1;
    WritePlayerGames(games);
    prefs.SetInt(words::keys::kGameCount, games);
    auto opener = openerStars.find(matchKey);
    if (opener != openerStars.end()) {
      StartRace(opener->second);
      return;
    }
    MatchUserOtherStar(manager_.mDatabaseRef, matchKey).Read([self = Self(), matchKey](const DatabaseResult& star) {
      // The answer comes later, when a cancel or a new search may have changed the current match,
      // so it is compared again.
      if (!self || matchKey != self->manager_.count) return;
      if (!star.HasValue()) {
        self->manager_.engine().log().Warning("match " + matchKey +
                                              ": no opponent rating could be read; the race does not start");
        return;
      }
      const std::string rating = star.Snapshot().AsText();
      if (!star.Snapshot().IsNumber()) {
        // The race goes on; the opponent's star image keeps its look.
        self->manager_.engine().log().Warning("match " + matchKey + ": the opponent rating " + rating +
                                              " is not a number");
        self->StartRace(std::nullopt);
        return;
      }
      // A number that is no 32-bit integer (3.5, say) shows no star either.
      self->StartRace(words::ParseDecimal32(rating));
    });
  } else if (state == words::kStateFinishTrue || state == words::kStateFinishFalse) {
    if (matchKey != manager_.count) {
      manager_.engine().log().Info("match " + matchKey + " is not the current match; its finish is ignored");
      return;
    }
    if (auto game = manager_.engine().FindObjectOfType<race::OnlineGame>()) game->gameFinish(state);
  } else if (std::find(words::kMatchStates.begin(), words::kMatchStates.end(), state) == words::kMatchStates.end()) {
    // Listed states without a branch above pass silently; only a text outside the list is logged.
    manager_.engine().log().Warning("match " + matchKey + ": the unknown state \"" + state + "\" is ignored");
  }
}

void MatchStateWatcher::StartRace(std::optional<std::int32_t> opponentStar) {
  if (auto connection = manager_.engine().FindObjectOfType<OnlineGameConnection>())
    connection->gameStart(opponentStar);
  else
    manager_.engine().log().Warning("match " + manager_.count + ": no match search in the scene to start the race");
}

void MatchStateWatcher::FixPastGameDataDB() {
  auto& prefs = manager_.engine().prefs();
  const std::string key = prefs.GetString(words::keys::kExGameId);
  try {
    // Only a bad key is caught here. With an unset root the path throws std::logic_error, which
    // leaves before the preference is emptied and so keeps the key.
    MatchState(manager_.mDatabaseRef, key).WriteText(words::kStateExFinishFalse);
  } catch (const std::invalid_argument& e) {
    // A damaged preference must not keep the repair coming back at every start.
    manager_.engine().log().Warning("exGameId \"" + key + "\" is not a match key and is dropped: " + e.what());
  }
  prefs.SetString(words::keys::kExGameId, "");
}

void MatchStateWatcher::WritePlayerGames(std::int32_t games) {
  // Before a sign-in has stored an id there is no record to write to; the counter stays on the phone.
  const std::string id = manager_.engine().prefs().GetString(words::keys::kId);
  if (id.empty()) return;
  PlayerGame(manager_.mDatabaseRef, id).WriteNumber(games);
}

}  // namespace matchmaking
