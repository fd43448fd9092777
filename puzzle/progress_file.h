#pragma once
// The progress file: "<data folder>/Tintaro.dat", the highest level the player has reached,
// stored as one 54-byte binary serialization stream of a boxed 32-bit integer. The layout is
// fixed byte for byte because files written by earlier installations must keep reading.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Log;
class Preferences;
}  // namespace platform

namespace puzzle {

inline constexpr std::size_t kProgressStreamSize = 54;
// Offset of the little-endian level inside the stream.
inline constexpr std::size_t kProgressLevelOffset = 49;

// The 54 bytes that store `level`.
std::string ProgressStream(int level);
// The level held by `bytes` when they are exactly such a stream (every fixed byte checked);
// nothing for anything else, a stream with trailing bytes included.
std::optional<int> ParseProgressStream(std::string_view bytes);

// The progress file of a data folder: the folder path and "/Tintaro.dat" joined as text.
std::filesystem::path ProgressFilePath(const std::string& dataFolder);

// The highest level reached. No file: a file holding 0 is written and 0 returned. A file that is
// not a stream of a level from 0 to 29 is set aside (kept under another name, see
// platform::SetAside), a warning is logged, and the level is taken from the preference "level"
// when that holds 0 to 29, else 0, and written back as a good file. A write that fails is
// logged as a warning; the level is still returned.
int LoadProgress(const std::filesystem::path& file, const platform::Preferences& prefs, platform::Log& log);

// Stores `level` as the highest level reached: a new file renamed over the old one, so a crash
// leaves the old or the new file, never a mix. Throws std::runtime_error naming the file when
// the write fails (the old file is then untouched).
void SaveProgress(const std::filesystem::path& file, int level);

}  // namespace puzzle
