#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace academy {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// Request bodies nested deeper than this are refused before parsing: a parsed value that deep would
// overflow the stack on its first copy.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether `text` opens no more than `limit` arrays and objects inside one another (brackets inside
// strings do not count). Malformed text is left to the parser.
inline bool jsonDepthWithin(std::string_view text, std::size_t limit = kMaxJsonDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return true;
}

// UTC, whole seconds: "2026-05-01T09:30:00Z".
std::string isoTime(Clock::time_point t);

}  // namespace academy
