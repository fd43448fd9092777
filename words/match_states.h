#pragma once
// The states a match record's "state" goes through, as both phones and the database rules
// spell them.

#include <array>
#include <string>

namespace words {

inline constexpr const char* kStateWaiting = "waiting";
inline constexpr const char* kStatePlaying = "playing";
inline constexpr const char* kStateClosed = "closed";
inline constexpr const char* kStateFinishTrue = "finish-True";
inline constexpr const char* kStateFinishFalse = "finish-False";
inline constexpr const char* kStateExFinishFalse = "ex-finish-False";
// Every state; a match record holds no other.
inline constexpr std::array<const char*, 6> kMatchStates = {kStateWaiting,    kStatePlaying,     kStateClosed,
                                                            kStateFinishTrue, kStateFinishFalse, kStateExFinishFalse};

// "finish-True" or "finish-False", with the capital letter the watchers compare.
inline std::string FinishState(bool solved) { return solved ? kStateFinishTrue : kStateFinishFalse; }

}  // namespace words
