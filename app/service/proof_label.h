#pragma once

namespace corvalix {

// First line of every request proof; the service's verifier expects exactly this text.
inline constexpr char kProofLabel[] = "brivan-native-v1";
static_assert(sizeof(kProofLabel) == 17, "the proof label is 16 ASCII characters");

}  // namespace corvalix
