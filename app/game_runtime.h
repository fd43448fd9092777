#pragma once
// GameRuntime: the game as both executables run it: the controller registry, the engine on a
// backend, the settings and the platform services the game finds through the engine.

#include <memory>

#include "app/game_options.h"
#include "platform/ads/house_ads.h"
#include "platform/android/emulated_android_host.h"
#include "platform/notifications/desktop_notifications.h"
#include "platform/engine/controller_registry.h"
#include "platform/engine/engine.h"

namespace app {

// Settings keys and their defaults.
inline constexpr const char* kDatabaseUrlSetting = "db";
inline constexpr const char* kDefaultDatabaseUrl = "http://127.0.0.1:8765";
// The app's package identifier that completes the store link "market://details?id=".
inline constexpr const char* kStorePackageSetting = "storePackage";
inline constexpr const char* kDefaultStorePackage = "com.tintaro.game";

class GameRuntime {
 public:
  // Throws std::runtime_error when the data folder cannot be made.
  GameRuntime(const GameOptions& options, platform::Backend& backend);
  ~GameRuntime();
  platform::Engine& engine() { return *engine_; }
  // The emulated Java side when the platform query answers Android; nullptr otherwise.
  platform::EmulatedAndroidHost* androidHost() { return androidHost_.get(); }
  platform::HouseAds& houseAds() { return *houseAds_; }
  platform::DesktopNotifications& notifications() { return *notifications_; }

 private:
  platform::ControllerRegistry registry_;
  // Declared before the engine so that it outlives every controller that queued work on it.
  std::unique_ptr<platform::EmulatedAndroidHost> androidHost_;
  std::unique_ptr<platform::Engine> engine_;
  std::unique_ptr<platform::HouseAds> houseAds_;
  std::unique_ptr<platform::DesktopNotifications> notifications_;
};

}  // namespace app
