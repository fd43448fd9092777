/*
 * Turns a float into display text by printing it into a stack buffer, after folding negative zero
 * into plain zero so no minus sign shows.
 */
#include "puzzle/number_format.h"

#include <cmath>
#include <cstdio>

namespace puzzle {

std::string FormatWhole(float value) {
  double rounded = std::round(static_cast<double>(value));
  if (rounded == 0) rounded = 0;  // drops the sign of -0
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", rounded);
  return text;
}

std::string FormatGeneral(float value) {
  if (value == 0) value = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return text;
}

}  // namespace puzzle
