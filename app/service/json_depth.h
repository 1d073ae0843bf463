#pragma once

#include <cstddef>
#include <iterator>

namespace corvalix {

// Answers nested deeper than this are refused before they are parsed: the parser itself copes with
// any depth, but every later copy, comparison or dump of the value recurses once per level and a
// few hundred kilobytes of brackets would overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether the JSON text in [first, last) opens no more than `limit` arrays and objects inside one
// another. Brackets inside strings do not count. Malformed text is left to the parser.
template <typename It>
bool jsonDepthWithin(It first, It last, std::size_t limit = kMaxJsonDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (; first != last; ++first) {
        const char c = static_cast<char>(*first);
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

}  // namespace corvalix
