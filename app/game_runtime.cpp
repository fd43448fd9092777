#include "app/game_runtime.h"

#include <cstdlib>

#include "app/controller_types.h"
#include "platform/prefs/data_folder.h"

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
}

GameRuntime::~GameRuntime() = default;

}  // namespace app
