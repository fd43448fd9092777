/*
 * Turns a raw request target into decoded keys and query parameters. The target is cut at '?',
 * '/', '&' and '=' while still encoded, and only the pieces are decoded, so an escaped separator
 * stays part of its key or value. Input that breaks the form leaves as InvalidInput, and no partly
 * filled Target is returned.
 */
#include "treedb/server/request_target.h"

#include "treedb/core/key.h"
#include "treedb/core/value.h"

#include <algorithm>
#include <array>

namespace treedb {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string decoded;
  decoded.reserve(text.size());
  // The text between escapes is copied a run at a time.
  const char* special = plusIsBlank ? "%+" : "%";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = text.find_first_of(special, i);
    // Without a further special character `next` is npos, and substr cuts the huge count down to
    // the rest of the text.
    decoded.append(text.substr(i, next - i));
    if (next == std::string_view::npos) break;
    i = next;
    if (text[i] == '+') {
      decoded += ' ';
      ++i;
      continue;
    }
    // Both digits must lie within the text; an escape cut short, such as "%4", gets -1 and is
    // refused below. "%2F" gives 2 * 16 + 15 = 47, a '/'.
    const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw InvalidInput("bad percent escape in the request");
    decoded += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return decoded;
}

Target ParseTarget(std::string_view target) {
  const std::size_t question = target.find('?');
  std::string_view pathPart = target.substr(0, question);
  constexpr std::string_view kSuffix = ".json";
  if (pathPart.empty() || pathPart.front() != '/' || pathPart.size() < kSuffix.size() ||
      pathPart.substr(pathPart.size() - kSuffix.size()) != kSuffix) {
    throw InvalidInput("bad path: a path is /<keys>.json");
  }
  // A leading '/' and the suffix cannot overlap, so at least the '/' is left for remove_prefix.
  pathPart.remove_suffix(kSuffix.size());
  pathPart.remove_prefix(1);
  // The keys as they stand between the slashes, one past the deepest allowed at most: counted
  // first, so that the path is made at its size. "/.json" is the root; elsewhere every key
  // between slashes must be there ("//a" is no path).
  std::array<std::string_view, kMaxDepth + 1> raws;
  std::size_t keys = 0;
  for (std::size_t start = 0; !pathPart.empty() && keys < raws.size();) {
    const std::size_t end = std::min(pathPart.find('/', start), pathPart.size());
    raws[keys++] = pathPart.substr(start, end - start);
    if (end == pathPart.size()) break;
    start = end + 1;
  }
  Target parsed;
  parsed.path.reserve(keys);
  for (std::size_t i = 0; i < keys; ++i) {
    const std::string_view raw = raws[i];
    // A '+' in a key stays a plus; only the query reads it as a blank.
    std::string key = raw.find('%') == std::string_view::npos ? std::string(raw) : PercentDecode(raw, false);
    if (key.empty()) throw InvalidInput("bad path: an empty key between slashes");
    if (auto problem = KeyProblem(key)) throw InvalidInput("bad path: " + *problem);
    parsed.path.push_back(std::move(key));
    // The array has room for one key more than allowed, so a path of any greater depth still
    // reaches this check instead of being cut to a valid one.
    if (parsed.path.size() > kMaxDepth) throw InvalidInput("bad path: deeper than 32 keys");
  }
  if (question == std::string_view::npos) return parsed;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) throw InvalidInput("query parameter without a value");
    // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c". Repeated
    // names are all kept, in order.
    parsed.parameters.emplace_back(PercentDecode(pair.substr(0, equals), true),
                                   PercentDecode(pair.substr(equals + 1), true));
  }
  return parsed;
}

}  // namespace treedb
