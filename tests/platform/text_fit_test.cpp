#include "platform/engine/text_fit.h"

#include <gtest/gtest.h>

namespace {

// Every byte is 10 pixels wide at size 20, in proportion at other sizes; "…" is three bytes.
float Measure(const std::string& text, int size) { return static_cast<float>(text.size()) * size / 2.0f; }

TEST(TextFit, ALongLineShrinksFirstThenEndsInAnEllipsis) {
  struct Case {
    const char* line;
    float room;
    const char* shown;
    int size;
  };
  const Case cases[] = {
      {"Tintaro", 0, "Tintaro", 20},                                               // no limit
      {"Tintaro", 70, "Tintaro", 20},                                              // fits as it is
      {"Tintaro Pro", 100, "Tintaro Pro", 18},                                     // 110 px: a little smaller
      {"A very long game name", 100, "A very long\xE2\x80\xA6", 14},               // too long even at 70 %: cut
      {"Caf\xC3\xA9 Caf\xC3\xA9 Caf\xC3\xA9", 60, "Caf\xC3\xA9\xE2\x80\xA6", 14},  // never half a character
  };
  for (const Case& c : cases) {
    platform::FittedLine fitted = platform::FitLine(c.line, 20, c.room, Measure);
    EXPECT_EQ(fitted.text, c.shown) << c.line;
    EXPECT_EQ(fitted.pixelSize, c.size) << c.line;
    if (c.room > 0) {
      EXPECT_LE(Measure(fitted.text, fitted.pixelSize), c.room) << c.line;
    }
  }
}

}  // namespace
