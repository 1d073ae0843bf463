#pragma once

#include <string_view>

namespace academy {

// The fixed first line of every request proof; the client uses the same text.
inline constexpr std::string_view kProofLabel = "brivan-native-v1";

}  // namespace academy
