#pragma once

// One step through UTF-8 text, shared by the writer (which must never emit what the parser refuses) and
// the text checks of core/utf8.h, so that both draw the line between well-formed and malformed alike.

#include <cstddef>

namespace vel::json {

struct Utf8Step {
    // Bytes of the character, or of the malformed stretch that one U+FFFD stands for (never 0).
    std::size_t length;
    bool valid;
};

// The step at s[0] of n > 0 bytes. Well-formed is strict UTF-8: no overlong forms, surrogates or code
// points beyond U+10FFFF. A malformed stretch is the longest start of a sequence that could still have
// been completed (a lead byte and the continuation bytes fitting it), else the single byte, so that a
// replacement never swallows a good character that follows.
inline Utf8Step utf8Step(const unsigned char* s, std::size_t n) noexcept
{
    const unsigned c = s[0];
    if (c < 0x80)
        return {1, true};
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        else if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90; // overlong
        else if (c == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return {1, false};
    }
    if (n < 2 || s[1] < lo || s[1] > hi)
        return {1, false};
    for (std::size_t k = 2; k < len; ++k) {
        if (k >= n || (s[k] & 0xC0) != 0x80)
            return {k, false};
    }
    return {len, true};
}

} // namespace vel::json
