#pragma once
// The per-app data folder and the safe way to write a file in it.

#include <filesystem>
#include <string>

namespace platform {

// $XDG_DATA_HOME/tintaro, else ~/.local/share/tintaro.
std::filesystem::path DefaultDataFolder();

// Writes `bytes` to a new file beside `path`, flushes it to the disk and renames it over
// `path`, so that readers see either the old file or the whole new one. Throws
// std::runtime_error naming the file when any step fails (the old file is then untouched).
void WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes);

// Renames a damaged file aside as "<name>.damaged-<UTC time>" (never deletes it) and returns the
// new path; an empty path when even that fails.
std::filesystem::path SetAside(const std::filesystem::path& path);

}  // namespace platform
