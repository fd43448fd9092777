#pragma once
// GameRuntime: the game as both executables run it: the controller registry, the engine on a
// backend, the settings and the platform services the game finds through the engine.

#include <memory>

#include "app/game_options.h"
#include "platform/ads/house_ads.h"
#include "platform/android/emulated_android_host.h"
#include "platform/database/database_client.h"
#include "platform/engine/controller_registry.h"
#include "platform/engine/engine.h"
#include "platform/notifications/notification_facility.h"

namespace app {

// Settings keys and their defaults. The store package identifier's are beside the store link
// (platform/engine/store_link.h), which the game folders call.
inline constexpr const char* kDatabaseUrlSetting = "db";
inline constexpr const char* kDefaultDatabaseUrl = "http://127.0.0.1:8765";

class GameRuntime {
 public:
  // Throws std::runtime_error when the data folder cannot be made or the database address is
  // not one the client can use.
  GameRuntime(const GameOptions& options, platform::Backend& backend);
  ~GameRuntime();
  platform::Engine& engine() { return *engine_; }
  // The emulated Java side when the platform query answers Android; nullptr otherwise.
  platform::EmulatedAndroidHost* androidHost() { return androidHost_.get(); }
  platform::HouseAds& houseAds() { return *houseAds_; }
  platform::NotificationFacility& notifications() { return *notifications_; }
  // The database client the game reaches through engine().services().
  platform::DatabaseClient& database() { return *database_; }

 private:
  platform::ControllerRegistry registry_;
  // Declared before the engine so that it outlives every controller that queued work on it.
  std::unique_ptr<platform::EmulatedAndroidHost> androidHost_;
  std::unique_ptr<platform::Engine> engine_;
  std::unique_ptr<platform::HouseAds> houseAds_;
  std::unique_ptr<platform::NotificationFacility> notifications_;
  // After the engine, so that it goes first: its network thread posts into the engine's queue.
  std::unique_ptr<platform::DatabaseClient> database_;
};

}  // namespace app
