#pragma once
// Matchmaking: DBManager's search for a match. A request looks for the newest waiting match and
// joins it when it is sound, by a write conditional on the match still waiting (a lost join
// searches again); otherwise it opens a match under the next key, raised by a conditional write
// so that no two phones ever open one key. It also cancels a search and
// starts a search's match against the automatic opponent, again only while it waits. The manager owns one and forwards its
// operations to it.

#include <string>

#include "platform/database/database_client.h"
#include "platform/engine/ref.h"
#include "race/match_hand_over.h"

namespace platform {
class FieldVisitor;
}

namespace matchmaking {

class DBManager;

class Matchmaking {
 public:
  explicit Matchmaking(DBManager& manager) : manager_(manager) {}

  // DBManager::OnlineGameRequest, EndupOnlineGameRequest and AutomaticStart (see there).
  void OnlineGameRequest();
  void EndupOnlineGameRequest();
  void AutomaticStart();

  // Reports the fields below to the driver's state under their names.
  void VisitFields(platform::FieldVisitor& fields) const;

  // The search now running; a continuation of an earlier one sees another number and stops.
  int searchNumber = 0;
  // The match key the current search has learned (joined or opened); empty before.
  std::string searchKey;
  // The countdown ran out before the current search learned its key.
  bool automaticStartPending = false;

 private:
  // A handle on this object that empties with the manager's scene object, for continuations.
  platform::Ref<Matchmaking> Self();
  // What one search has lost to other phones so far.
  struct Losses {
    int joins = 0;     // joins of a waiting match that another phone took first
    int opens = 0;     // counter raises another phone won first
    int failures = 0;  // counter raises that failed (refused, or no answer)
  };
  // After this many joins lost to other phones in one search, the phone opens its own match.
  static constexpr int kMaxLostJoins = 3;
  // How many of the newest waiting matches a search looks at once it has lost to others.
  static constexpr int kCrowdChoices = 10;
  // After this many failed counter raises one search gives up. Raises lost to other phones do
  // not count: each means another match was opened, and the pauses keep the retries sparse.
  static constexpr int kMaxFailedOpens = 5;
  // From the second loss of a search on, the next search waits a random part of a window that
  // starts at this and doubles with each loss up to the last (milliseconds of frame time).
  static constexpr int kFirstPauseMs = 100;
  static constexpr int kMaxPauseMs = 2000;

  void Search(int search, Losses lost);
  // Searches again after a loss, at once or after a random pause (see kFirstPauseMs).
  void SearchAgain(int search, Losses lost);
  void JoinOrOpen(int search, Losses lost, const platform::DatabaseResult& result);
  // Joins the waiting match read into `match`, which is taken over only once the join is won.
  void Join(int search, Losses lost, race::MatchHandOver match);
  void Joined(int search, Losses lost, race::MatchHandOver match, bool committed,
              const platform::DatabaseResult& value);
  void OpenMatch(int search, Losses lost);
  // `raisedByOther`: the raise was not written because another phone raised the counter first.
  void Opened(int search, Losses lost, bool committed, bool raisedByOther, const platform::DatabaseResult& value);
  // The automatic opponent did not get match `key`: a joiner took it first, or the write failed.
  void AutomaticStartLost(const std::string& key, const platform::DatabaseResult& value);

  DBManager& manager_;
};

}  // namespace matchmaking
