#pragma once
// The promotion panel of the home scene: the name and store link of another game, kept by the
// operator under "NewGame" ("GameName", "GameLink"). The database manager reads the node once at
// every start of the home scene with internet reachability; a tap on the panel opens the link.

#include "platform/database/database_client.h"

namespace platform {
class Engine;
}

namespace matchmaking {

// Reads "NewGame" once under `root`; the completion fills the panel and the link (see below).
// Throws std::logic_error when `root` is unset (the manager is not connected).
void ShowMyGameAd(const platform::DatabaseReference& root, platform::Engine& engine);

// What a completed read of "NewGame" does. Each entry of a map, in its order: "GameName" shows the
// panel (the object tagged "MyAd", found even while hidden) with that name in its first text,
// "GameLink" becomes StaticClassForOnlineGame::newGameLink; other keys change nothing. Nothing
// read, a value that is not a map or a failed read changes nothing (a failure is logged). A
// panel that is gone (the home scene was left) skips the name; the link is still taken.
void ShowPromotion(platform::Engine& engine, const platform::DatabaseResult& result);

}  // namespace matchmaking
