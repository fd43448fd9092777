#pragma once
// The states a match record's "state" goes through, as both phones and the database rules
// spell them.

#include <string>

namespace words {

inline constexpr const char* kStateWaiting = "waiting";
inline constexpr const char* kStatePlaying = "playing";
inline constexpr const char* kStateClosed = "closed";
inline constexpr const char* kStateFinishTrue = "finish-True";
inline constexpr const char* kStateFinishFalse = "finish-False";
inline constexpr const char* kStateExFinishFalse = "ex-finish-False";

// "finish-True" or "finish-False", with the capital letter the watchers compare.
inline std::string FinishState(bool solved) { return solved ? kStateFinishTrue : kStateFinishFalse; }

}  // namespace words
