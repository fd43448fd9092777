#pragma once
// The store link of this app: where the store buttons send the player. The package identifier
// is the setting "storePackage" (filled by the executables, from TINTARO_STORE_PACKAGE).

#include <string>

#include "platform/engine/settings.h"

namespace platform {

inline constexpr const char* kStorePackageSetting = "storePackage";
inline constexpr const char* kDefaultStorePackage = "com.tintaro.game";

// "market://details?id=" followed by the configured package identifier.
inline std::string StoreLink(const Settings& settings) {
  return "market://details?id=" + settings.Get(kStorePackageSetting, kDefaultStorePackage);
}

}  // namespace platform
