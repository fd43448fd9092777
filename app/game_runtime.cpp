/*
 * Builds a running game from its options and keeps its parts alive. The constructor fills the
 * controller registry, creates the engine on it, then writes settings and provides services that
 * other code looks up by type. The order matters: the database address must be in the settings
 * before the client is made from it. Services are provided as bare pointers, while this object
 * keeps the ownership.
 */
#include "app/game_runtime.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "app/controller_types.h"
#include "platform/database/create_database_client.h"
#include "platform/database/device_secret.h"
#include "platform/database/memory_database.h"
#include "platform/engine/store_link.h"
#include "platform/notifications/local_notifications.h"
#include "platform/prefs/data_folder.h"
#include "words/preference_keys.h"
#include "services/ad_manager.h"

namespace app {

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
std::string FromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// A database in the process starts as a freshly seeded server would: with content/db/seed.json.
void SeedFromContent(platform::MemoryDatabase& database, const std::filesystem::path& contentDir, platform::Log& log) {
  std::filesystem::path seed = contentDir / "db" / "seed.json";
  std::ifstream in(seed);
  // A missing seed file is no error and leaves the database as it is. A file that is not JSON, or
  // that Seed rejects with an exception, is logged and skipped, so the game still starts.
  if (!in) return;
  platform::DatabaseJson value = platform::DatabaseJson::parse(in, nullptr, false);
  try {
    if (value.is_discarded()) throw std::invalid_argument("not JSON");
    database.Seed({}, value);
  } catch (const std::exception& e) {
    log.Warning("database seed " + seed.string() + " skipped: " + e.what());
  }
}

}  // namespace

GameRuntime::GameRuntime(const GameOptions& options, platform::Backend& backend) {
  RegisterControllerTypes(registry_);
  platform::EngineOptions engineOptions;
  engineOptions.contentDir = options.contentDir.empty() ? platform::DefaultContentDir() : options.contentDir;
  engineOptions.dataDir = options.dataDir.empty() ? platform::DefaultDataFolder() : options.dataDir;
  engineOptions.seed = options.seed;
  // Without the option, EngineOptions keeps its own default.
  if (options.platform) engineOptions.platform = *options.platform;
  engine_ = std::make_unique<platform::Engine>(engineOptions, backend, registry_);

  auto& settings = engine_->settings();
  // The option wins over the environment variable, and that over the built-in address.
  settings.Set(kDatabaseUrlSetting,
               options.dbUrl.empty() ? FromEnvironment("TINTARO_DB_URL", kDefaultDatabaseUrl) : options.dbUrl);
  settings.Set(platform::kStorePackageSetting,
               FromEnvironment("TINTARO_STORE_PACKAGE", platform::kDefaultStorePackage));

  try {
    database_ =
        platform::CreateDatabaseClient(settings.Get(kDatabaseUrlSetting), engine_->mainThread(), engine_->log());
  } catch (const std::invalid_argument& e) {
    // Adds the two places the address can come from, as main prints this text and exits.
    throw std::runtime_error(std::string(e.what()) + " (--db or TINTARO_DB_URL)");
  }
  // Done before the client is provided as a service, so code that looks it up finds one that
  // already has its secret.
  database_->SetDeviceSecret(platform::LoadOrMakeDeviceSecret(engine_->prefs(), words::keys::kDeviceSecret));
  // The cast gives null for other kinds of client, so only a database inside the process is
  // seeded.
  if (auto* memory = dynamic_cast<platform::MemoryDatabase*>(database_.get()))
    SeedFromContent(*memory, engine_->contentDir(), engine_->log());
  engine_->services().Provide<platform::DatabaseClient>(database_.get());

  settings.Set(services::kAdAppIdSetting, services::kDefaultAdAppId);
  settings.Set(services::kBannerAdUnitSetting, services::kDefaultBannerAdUnit);
  settings.Set(services::kVideoAdUnitSetting, services::kDefaultVideoAdUnit);
  settings.Set(services::kInterstitialAdUnitSetting, services::kDefaultInterstitialAdUnit);

  houseAds_ = std::make_unique<platform::HouseAds>(*engine_);
  engine_->services().Provide<platform::AdSdk>(houseAds_.get());
  notifications_ = platform::MakeLocalNotifications(engine_->random(), engine_->log(),
                                                    engine_->contentDir() / "sprites" / "app_icon.png");
  engine_->services().Provide<platform::NotificationFacility>(notifications_.get());

  // Off Android there is no Java bridge; on a desktop that answers Android, the emulated host
  // stands in for the phone's Java side.
  if (engine_->platform() == platform::RuntimePlatform::Android) {
    androidHost_ = std::make_unique<platform::EmulatedAndroidHost>();
    // Provided under two types because lookup goes by type: the bridge interface for its users,
    // the emulated host for Driver::Bridge, which reads the calls it recorded.
    engine_->services().Provide<platform::JavaBridge>(androidHost_.get());
    engine_->services().Provide<platform::EmulatedAndroidHost>(androidHost_.get());
  }
}

GameRuntime::~GameRuntime() = default;

}  // namespace app
