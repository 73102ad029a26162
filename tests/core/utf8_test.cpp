#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace vel;

namespace {

const std::string fffd(kReplacementCharacter);

} // namespace

// Each malformed stretch becomes one U+FFFD: a lead byte with the continuation bytes that still fit it,
// else a single byte, so that no good character after it is lost.
TEST(Utf8, MalformedStretchesBecomeOneReplacementEach)
{
    struct Case {
        const char* name;
        std::string text;
        std::string valid;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"well-formed", "Kr\xC3\xB6pcke \xE2\x82\xAC \xF0\x9F\x9A\x87", "Kr\xC3\xB6pcke \xE2\x82\xAC \xF0\x9F\x9A\x87"},
        {"NUL and control characters", std::string("a\0\x01\x7F", 4), std::string("a\0\x01\x7F", 4)},
        {"stray bytes", "\xFE" "a\xFF", fffd + "a" + fffd},
        {"lone continuations", "\x80\xBF", fffd + fffd},
        {"overlong two-byte", "\xC1\xBF", fffd + fffd},
        {"overlong three-byte", "\xE0\x9F\xBF", fffd + fffd + fffd},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
        {"surrogate pair in UTF-8", "\xED\xA0\xBD\xED\xB8\x80", fffd + fffd + fffd + fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"three-byte cut short", "\xE2\x82" "x", fffd + "x"},
        {"four-byte cut short at the end", "x\xF0\x9F\x9A", "x" + fffd},
        {"lead byte then a new lead", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validUtf8(c.text), c.valid);
        EXPECT_EQ(isValidUtf8(c.text), c.valid == c.text);
        EXPECT_TRUE(isValidUtf8(c.valid));
    }
}
