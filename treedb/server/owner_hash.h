#pragma once
// What the server keeps of a device's secret: a hash per owned record, never the secret.

#include "treedb/core/path.h"

#include <optional>
#include <string>
#include <string_view>

namespace treedb {

// The header in which a device sends its secret with its writes.
inline constexpr const char* kDeviceSecretHeader = "X-Device-Secret";

// The secret of a header value: 32 to 128 characters of A-Z, a-z, 0-9, '-' and '_'. Nothing
// when the header was not sent; throws InvalidInput (without quoting it) when it is malformed.
std::optional<std::string> DeviceSecret(std::string_view header);

// 64 hexadecimal digits of SHA-256 over the record's path and the secret: the same secret gives
// another hash for every record, so the hashes neither link a device's records nor prove
// anything elsewhere.
std::string OwnerHash(const Path& record, const std::string& secret);

// Compares two secrets (or hashes) without an early exit, so the time taken tells nothing.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace treedb
