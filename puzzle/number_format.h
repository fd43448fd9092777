#pragma once
// The two ways the count text shows a number of seconds or moves.

#include <string>

namespace puzzle {

// Rounded to a whole number, halves away from zero ("100", "57"); never "-0".
std::string FormatWhole(float value);
// The shortest general form with up to 7 significant digits ("200", "42.5", "0").
std::string FormatGeneral(float value);

}  // namespace puzzle
