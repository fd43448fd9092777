#pragma once
// The browser build's C++ library has the integer std::to_chars but not the floating-point one;
// this declares it, with the standard's meaning: the shortest text that reads back as the same
// double, in fixed or scientific form, whichever is shorter (fixed on a tie). Included into
// every file of that build by the compiler, so callers include <charconv> as anywhere else.
#ifdef __cplusplus
#include <charconv>

namespace std {
to_chars_result to_chars(char* first, char* last, double value);
}  // namespace std
#endif
