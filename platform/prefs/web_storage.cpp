/*
 * Hands finished file changes to JavaScript functions and brings failures back through
 * tintaro_storage_failed to the callback that Report keeps. Contents travel as pointer and length,
 * so zero bytes inside them survive.
 */
#include "platform/prefs/web_storage.h"

#include <emscripten/emscripten.h>

extern "C" {
// In web_storage.js.
void tintaro_storage_put(const char* path, const char* bytes, int length, int hadPrevious, const char* previous,
                         int previousLength);
void tintaro_storage_rename(const char* from, const char* to, const char* bytes, int length);
int tintaro_storage_pending();
}

namespace platform {

namespace {
std::function<void(const std::string&)>& Report() {
  static std::function<void(const std::string&)> report;
  return report;
}
}  // namespace

void CommitFile(const std::filesystem::path& path, const std::string& bytes, bool hadPrevious,
                const std::string& previous) {
  // The pointers lead into the caller's strings and hold only during this call. hadPrevious tells
  // an empty earlier file from none, since the length is 0 for both.
  tintaro_storage_put(path.c_str(), bytes.data(), static_cast<int>(bytes.size()), hadPrevious, previous.data(),
                      static_cast<int>(previous.size()));
}

void CommitRename(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& bytes) {
  tintaro_storage_rename(from.c_str(), to.c_str(), bytes.data(), static_cast<int>(bytes.size()));
}

int CommitsPending() { return tintaro_storage_pending(); }

void OnCommitFailure(std::function<void(const std::string& message)> report) { Report() = std::move(report); }

}  // namespace platform

// C linkage keeps the name plain for JavaScript, and EMSCRIPTEN_KEEPALIVE stops the linker from
// dropping a function that no C++ here calls.
extern "C" EMSCRIPTEN_KEEPALIVE void tintaro_storage_failed(const char* message) {
  if (platform::Report()) platform::Report()(message);
}
