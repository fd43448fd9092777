#include "platform/engine/text_fit.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr const char* kEllipsis = "\u2026";

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

FittedLine FitLine(const std::string& line, int pixelSize, float roomPixels,
                   const std::function<float(const std::string&, int)>& measure) {
  if (roomPixels <= 0 || line.empty()) return {line, pixelSize};
  float width = measure(line, pixelSize);
  if (width <= roomPixels) return {line, pixelSize};
  // Width grows with the size, so the size that fits is about the room's share of it.
  int smallest = std::max(1, static_cast<int>(std::ceil(pixelSize * kSmallestShare)));
  int size = std::max(smallest, static_cast<int>(std::floor(pixelSize * roomPixels / width)));
  while (size > smallest && measure(line, size) > roomPixels) --size;
  if (measure(line, size) <= roomPixels) return {line, size};
  std::string cut = line;
  while (!cut.empty()) {
    do cut.pop_back();
    while (!cut.empty() && ContinuationByte(cut.back()));
    // No space before the ellipsis: "Very Long …" reads as a gap, "Very Long…" as a cut.
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    std::string shown = cut + kEllipsis;
    if (measure(shown, size) <= roomPixels) return {shown, size};
  }
  return {kEllipsis, size};
}

}  // namespace platform
