#include "treedb/server/owner_hash.h"

#include "treedb/core/value.h"

#include <openssl/evp.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

namespace treedb {

std::optional<std::string> DeviceSecret(std::string_view header) {
  if (header.empty()) return std::nullopt;
  bool wellFormed = header.size() >= 32 && header.size() <= 128;
  for (const char c : header) {
    wellFormed = wellFormed &&
                 ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!wellFormed)
    throw InvalidInput(std::string("bad ") + kDeviceSecretHeader + ": 32 to 128 letters, digits, '-' or '_'");
  return std::string(header);
}

namespace {

// The hashes this thread made last: a device writes its own record again and again, and the
// digest was the largest part of judging such a write. Kept only in memory, for the few
// devices writing now; the entry is matched on the whole path and secret.
struct MadeHash {
  Path record;
  std::string secret;
  std::string hash;
};
constexpr std::size_t kMadeHashes = 256;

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
  thread_local std::array<MadeHash, kMadeHashes> made;
  MadeHash& entry = made[std::hash<std::string_view>{}(secret) % kMadeHashes];
  if (entry.hash.empty() || entry.secret != secret || entry.record != record) {
    entry.hash = MakeOwnerHash(record, secret);
    entry.record = record;
    entry.secret = secret;
  }
  return entry.hash;
}

bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace treedb
