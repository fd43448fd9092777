/*
 * Judges a link by the text before its first colon, after refusing blanks and control characters.
 * WebPageForLink runs the same check first, so its later steps can count on a non-empty link with
 * an allowed scheme.
 */
#include "platform/engine/link_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace platform {

bool IsOpenableLink(const std::string& url) {
  // A space or control character could split the link into two arguments in some openers.
  bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    // Bytes from 0x80 up, as in UTF-8 text, would be negative in a signed char and be refused as
    // control characters.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
  if (!clean) return false;
  auto colon = url.find(':');
  if (colon == std::string::npos || colon + 1 >= url.size()) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 3> allowed{"http", "https", "market"};
  return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

std::string WebPageForLink(const std::string& url) {
  if (!IsOpenableLink(url)) return "";
  constexpr std::string_view kStoreLink = "market://details?id=";
  constexpr std::string_view kStorePage = "https://play.google.com/store/apps/details?id=";
  // The size test demands an id after the prefix and keeps std::equal inside the link. Only the
  // prefix ignores letter case; the id is copied unchanged.
  bool store = url.size() > kStoreLink.size() &&
               std::equal(kStoreLink.begin(), kStoreLink.end(), url.begin(),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  if (store) return std::string(kStorePage) + url.substr(kStoreLink.size());
  if (std::tolower(static_cast<unsigned char>(url[0])) == 'm') return "";  // another kind of store link
  return url;
}

}  // namespace platform
