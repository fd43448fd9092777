#pragma once
// How a line of text that is wider than its room is drawn, the same on every backend: at a
// smaller size first, down to kSmallestShare of its own, and when it is still too wide, cut at
// a character and ended with an ellipsis.

#include <functional>
#include <string>

namespace platform {

struct FittedLine {
  std::string text;
  int pixelSize = 0;
};

inline constexpr float kSmallestShare = 0.7f;

// `measure(text, pixelSize)` gives the drawn width of a line in pixels. A line that fits, or a
// room of 0 or less (no limit), comes back as it is; the cut never splits a UTF-8 character.
FittedLine FitLine(const std::string& line, int pixelSize, float roomPixels,
                   const std::function<float(const std::string&, int)>& measure);

}  // namespace platform
