#include "treedb/server/owner_hash.h"

#include "treedb/core/value.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

namespace treedb {

std::optional<std::string> DeviceSecret(std::string_view header) {
  if (header.empty()) return std::nullopt;
  static const std::array<bool, 256> allowed = [] {
    std::array<bool, 256> table{};
    for (const unsigned char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"))
      table[c] = true;
    return table;
  }();
  bool wellFormed = header.size() >= 32 && header.size() <= 128;
  for (const char c : header) wellFormed &= allowed[static_cast<unsigned char>(c)];
  if (!wellFormed)
    throw InvalidInput(std::string("bad ") + kDeviceSecretHeader + ": 32 to 128 letters, digits, '-' or '_'");
  return std::string(header);
}

namespace {

// The hashes this thread made last: a device writes its own record again and again, and the
// digest was the largest part of judging such a write. Kept only in memory, for the few
// devices writing now; an entry is matched on the whole path and secret. Two entries share a
// slot, the one used last kept when a third comes, so that devices whose secrets fall in one
// slot do not take turns pushing each other out.
struct MadeHash {
  Path record;
  std::string secret;
  std::string hash;
  bool Holds(const Path& r, const std::string& s) const { return !hash.empty() && secret == s && record == r; }
};
struct Slot {
  MadeHash entries[2];
  std::size_t last = 0;  // the entry used last
};
constexpr std::size_t kSlots = 256;

std::string MakeOwnerHash(const Path& record, const std::string& secret) {
  // Fetched once, and one context per thread: looking the digest up by name and making a
  // context on every call cost more than the digest itself.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                     &EVP_MD_CTX_free);
  if (sha256 == nullptr || context == nullptr) throw std::runtime_error("SHA-256 is not available");
  const std::string path = FormatPath(record);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(context.get(), sha256, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), path.data(), path.size()) != 1 || EVP_DigestUpdate(context.get(), "\n", 1) != 1 ||
      EVP_DigestUpdate(context.get(), secret.data(), secret.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char* hex = "0123456789abcdef";
  std::string out(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  return out;
}

}  // namespace

std::string OwnerHash(const Path& record, const std::string& secret) {
  thread_local std::array<Slot, kSlots> made;
  Slot& slot = made[std::hash<std::string_view>{}(secret) % kSlots];
  for (std::size_t i : {slot.last, 1 - slot.last}) {
    if (slot.entries[i].Holds(record, secret)) {
      slot.last = i;
      return slot.entries[i].hash;
    }
  }
  slot.last = 1 - slot.last;
  MadeHash& entry = slot.entries[slot.last];
  entry.hash = MakeOwnerHash(record, secret);
  entry.record = record;
  entry.secret = secret;
  return entry.hash;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Eight bytes at a time, every byte looked at whatever the first difference.
  std::uint64_t difference = 0;
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    difference |= x ^ y;
  }
  for (; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace treedb
