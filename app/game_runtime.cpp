#include "app/game_runtime.h"

#include <cstdlib>

#include "app/controller_types.h"
#include "platform/prefs/data_folder.h"
#include "services/ad_manager.h"

namespace app {

namespace {

std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

GameRuntime::GameRuntime(const GameOptions& options, platform::Backend& backend) {
  RegisterControllerTypes(registry_);
  platform::EngineOptions engineOptions;
  engineOptions.contentDir = options.contentDir.empty() ? platform::DefaultContentDir() : options.contentDir;
  engineOptions.dataDir = options.dataDir.empty() ? platform::DefaultDataFolder() : options.dataDir;
  engineOptions.seed = options.seed;
  if (options.platform) engineOptions.platform = *options.platform;
  engine_ = std::make_unique<platform::Engine>(engineOptions, backend, registry_);

  auto& settings = engine_->settings();
  settings.Set(kDatabaseUrlSetting,
               options.dbUrl.empty() ? FromEnvironment("TINTARO_DB_URL", kDefaultDatabaseUrl) : options.dbUrl);
  settings.Set(kStorePackageSetting, FromEnvironment("TINTARO_STORE_PACKAGE", kDefaultStorePackage));
  settings.Set(services::kAdAppIdSetting, services::kDefaultAdAppId);
  settings.Set(services::kBannerAdUnitSetting, services::kDefaultBannerAdUnit);
  settings.Set(services::kVideoAdUnitSetting, services::kDefaultVideoAdUnit);
  settings.Set(services::kInterstitialAdUnitSetting, services::kDefaultInterstitialAdUnit);

  houseAds_ = std::make_unique<platform::HouseAds>(*engine_);
  engine_->services().Provide<platform::AdSdk>(houseAds_.get());
  notifications_ = std::make_unique<platform::DesktopNotifications>(
      engine_->random(), engine_->log(), engine_->contentDir() / "sprites" / "app_icon.png");
  engine_->services().Provide<platform::NotificationFacility>(notifications_.get());

  // Off Android there is no Java bridge; on a desktop that answers Android, the emulated host
  // stands in for the phone's Java side.
  if (engine_->platform() == platform::RuntimePlatform::Android) {
    androidHost_ = std::make_unique<platform::EmulatedAndroidHost>();
    engine_->services().Provide<platform::JavaBridge>(androidHost_.get());
    engine_->services().Provide<platform::EmulatedAndroidHost>(androidHost_.get());
  }
}

GameRuntime::~GameRuntime() = default;

}  // namespace app
