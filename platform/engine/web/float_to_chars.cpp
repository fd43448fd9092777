/*
 * Formats a double by finding its shortest round-trip digits and decimal exponent once, then
 * laying them out in both fixed and scientific form and keeping the shorter. NaN, infinity and
 * zero are settled before that search.
 */
#include "platform/engine/web/float_to_chars.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace std {

namespace {

// The digits of the shortest round trip, without sign or dot, and the decimal exponent of the first.
void ShortestDigits(double value, std::string& digits, int& exponent) {
  char buffer[40];
  // Precision counts digits after the first, so 16 means 17 significant digits, enough for any
  // double to read back exactly.
  for (int precision = 0; precision <= 16; ++precision) {
    snprintf(buffer, sizeof buffer, "%.*e", precision, value);
    if (strtod(buffer, nullptr) == value) break;
  }
  const char* e = strchr(buffer, 'e');
  exponent = atoi(e + 1);
  digits.clear();
  for (const char* p = buffer; p < e; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string Fixed(const std::string& digits, int exponent) {
  // 0.05 has digits "5" and exponent -2: one zero goes between the dot and the digits.
  if (exponent < 0) return "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  auto whole = static_cast<size_t>(exponent) + 1;
  // 1200 has digits "12" and exponent 3, so two zeros fill the four whole places.
  if (digits.size() <= whole) return digits + std::string(whole - digits.size(), '0');
  return digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string Scientific(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  char power[8];
  snprintf(power, sizeof power, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text + power;
}

}  // namespace

to_chars_result to_chars(char* first, char* last, double value) {
  std::string text;
  if (std::isnan(value)) {
    text = std::signbit(value) ? "-nan" : "nan";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-inf" : "inf";
  } else if (value == 0) {
    text = std::signbit(value) ? "-0" : "0";
  } else {
    std::string digits;
    int exponent = 0;
    ShortestDigits(std::fabs(value), digits, exponent);
    std::string fixed = Fixed(digits, exponent), scientific = Scientific(digits, exponent);
    // 100000 becomes "1e+05", five characters against six; 10000 ties at five and stays fixed.
    text = (value < 0 ? "-" : "") + (fixed.size() <= scientific.size() ? fixed : scientific);
  }
  // The buffer is left untouched when the text does not fit, and no terminating null is written
  // when it does.
  if (static_cast<size_t>(last - first) < text.size()) return {last, errc::value_too_large};
  memcpy(first, text.data(), text.size());
  return {first + text.size(), errc()};
}

}  // namespace std
