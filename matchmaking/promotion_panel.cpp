#include "matchmaking/promotion_panel.h"

#include "matchmaking/database_tree.h"
#include "matchmaking/db_manager.h"
#include "platform/engine/engine.h"
#include "race/static_class_for_online_game.h"

namespace matchmaking {

namespace {

constexpr const char* kPanelTag = "MyAd";

// The panel may be hidden until a promotion arrives, so hidden objects count too.
platform::SceneObject* FindPanel(const platform::Engine& engine) {
  for (platform::SceneObject* object : engine.ObjectsInOrder(true))
    if (object->tag == kPanelTag) return object;
  return nullptr;
}

}  // namespace

void DBManager::ShowMyGameAd() { matchmaking::ShowMyGameAd(mDatabaseRef, engine()); }

void ShowMyGameAd(const platform::DatabaseReference& root, platform::Engine& engine) {
  // The engine outlives every completion, and the panel is looked up again when it arrives.
  NewGame(root).Read([&engine](const platform::DatabaseResult& result) { ShowPromotion(engine, result); });
}

void ShowPromotion(platform::Engine& engine, const platform::DatabaseResult& result) {
  if (result.IsFailure()) {
    engine.log().Warning("promotion not read: " + result.Error());
    return;
  }
  if (!result.HasValue() || !result.Snapshot().IsMap()) return;
  for (const platform::DataSnapshot& entry : result.Snapshot().Children()) {
    if (entry.Key() == kGameName) {
      platform::SceneObject* panel = FindPanel(engine);
      if (!panel) continue;
      panel->SetActive(true);
      if (auto* text = panel->GetComponentInChildren<platform::Text>()) text->text = entry.AsText();
    } else if (entry.Key() == kGameLink) {
      race::StaticClassForOnlineGame::newGameLink = entry.AsText();
    }
  }
}

}  // namespace matchmaking
