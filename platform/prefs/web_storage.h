#pragma once
// The browser's data folder. The game writes its files into a folder in memory (/data) as it
// would on a disk; each finished write is then committed to the page's IndexedDB as the whole
// new file in one transaction of its own, so a closed tab or a crash leaves the old file or the
// new one there, never part of one. Frames wait while a commit is on its way (CommitsPending),
// so the game goes on as if saved only once it is. What IndexedDB holds is put back into the
// folder before the game starts.

#include <filesystem>
#include <functional>
#include <string>

namespace platform {

// The data folder in the browser.
inline constexpr const char* kWebDataFolder = "/data";

// Commits `path` as it now holds `bytes`. Should IndexedDB refuse (its quota, say), the stored
// file stays as it was, the file in memory gets `previous` back (or goes, when `hadPrevious` is
// false), and the failure is reported.
void CommitFile(const std::filesystem::path& path, const std::string& bytes, bool hadPrevious,
                const std::string& previous);
// Commits a rename: `from` goes and `to` holds `bytes`, in one transaction.
void CommitRename(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& bytes);
// How many commits IndexedDB has not yet confirmed.
int CommitsPending();
// Where failed commits are reported (the game's log); until set, the browser's console alone.
void OnCommitFailure(std::function<void(const std::string& message)> report);

}  // namespace platform
