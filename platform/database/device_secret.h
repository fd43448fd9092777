#pragma once
// The device's own secret: made once per installation and sent with every database write, so
// that only this device can change the records it created. The server keeps a hash of it,
// never the secret itself; never log or show it.

#include <string>

#include "platform/prefs/preferences.h"

namespace platform {

// True for a secret the server takes: 32 to 128 letters, digits, '-' or '_'.
bool IsWellFormedDeviceSecret(const std::string& secret);

// The secret kept under `key` in `prefs`; when there is none (or a damaged one), a new one of
// 64 hexadecimal digits from the system's random source, stored there first.
std::string LoadOrMakeDeviceSecret(Preferences& prefs, const std::string& key);

}  // namespace platform
