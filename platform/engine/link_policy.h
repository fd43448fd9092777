#pragma once
// Which links the game may hand to the desktop: the store and web pages it opens, and nothing
// that would start another kind of program (file:, javascript:, a local command handler).

#include <string>

namespace platform {

// True for a link whose scheme is http, https or market (in any letter case) followed by ':'
// and at least one character, with no spaces or control characters anywhere in it.
bool IsOpenableLink(const std::string& url);

// The web page that stands for a link where no store app can take it: a store link
// "market://details?id=P" gives the store's page of P ("https://play.google.com/store/apps/details?id=P");
// any other openable link is its own page. Empty for a link that is not openable.
std::string WebPageForLink(const std::string& url);

}  // namespace platform
