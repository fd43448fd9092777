/*
 * Checks the device secret kept in the preferences and, when it does not pass, makes a new one and
 * stores it before handing it out.
 */
#include "platform/database/device_secret.h"

#include <random>

namespace platform {

bool IsWellFormedDeviceSecret(const std::string& secret) {
  if (secret.size() < 32 || secret.size() > 128) return false;
  for (const char c : secret) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

std::string LoadOrMakeDeviceSecret(Preferences& prefs, const std::string& key) {
  std::string secret = prefs.GetString(key);
  if (IsWellFormedDeviceSecret(secret)) return secret;
  // random_device reads the kernel's random source here (and the browser's in the web build).
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  secret.clear();
  // Eight words of eight nibbles give 64 digits, lowest nibble first: a word of 0x1234abcd adds
  // "dcba4321".
  for (int i = 0; i < 8; ++i) {
    const unsigned word = source();
    for (int nibble = 0; nibble < 8; ++nibble) secret.push_back(kHex[(word >> (4 * nibble)) & 15]);
  }
  prefs.SetString(key, secret);
  return secret;
}

}  // namespace platform
