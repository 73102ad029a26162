#include "scripting/lua_tokens.h"

#include <gtest/gtest.h>

#include <QString>

#include <sstream>
#include <string>

namespace vel {
namespace {

char kindLetter(LuaTokenKind kind)
{
    switch (kind) {
    case LuaTokenKind::comment:
        return 'c';
    case LuaTokenKind::string:
        return 's';
    case LuaTokenKind::number:
        return 'n';
    case LuaTokenKind::keyword:
        return 'k';
    case LuaTokenKind::builtin:
        return 'b';
    case LuaTokenKind::plain:
        return 'p';
    }
    return '?';
}

// "k0-5 p5-6 ...": kind letter and range of every token.
std::string describe(const std::vector<LuaToken>& tokens)
{
    std::ostringstream out;
    for (const LuaToken& t : tokens)
        out << (out.tellp() > 0 ? " " : "") << kindLetter(t.kind) << t.start << '-' << t.end;
    return out.str();
}

struct TokenCase {
    QString source;
    std::string tokens;
};

TEST(TokenizeLua, FirstMatchingPatternWinsAndTokensCoverTheSource)
{
    const TokenCase cases[] = {
        {"", ""},
        {"local x = 10 -- ten", "k0-5 p5-6 p6-7 p7-8 p8-9 p9-10 n10-12 p12-13 c13-19"},
        {R"(print("a\"b"))", "b0-5 p5-6 s6-12 p12-13"},
        // An unclosed block comment runs over lines to the end; a closed one stops after its brackets.
        {"--[[ a\nb", "c0-8"},
        {"--[[a]]b", "c0-7 p7-8"},
        {"--[[]]", "c0-6"},
        // A quoted string stops at its line's end; a backslash before the break is left out of it.
        {"'ab\nx", "s0-3 p3-4 p4-5"},
        {"'ab\\\nx", "s0-3 p3-4 p4-5 p5-6"},
        {"'ab\\", "s0-3 p3-4"},
        {"\"it's\"", "s0-6"},
        {"'a\\'b' c", "s0-6 p6-7 p7-8"},
        // A carriage return and a line separator do not end a quoted string, but an escape cannot take them.
        {QString("'a\rb'"), "s0-5"},
        {QString("'a\\\rb'"), "s0-2 p2-3 p3-4 p4-5 s5-6"},
        {"[[x\ny]]z", "s0-7 p7-8"},
        {"[[open", "s0-6"},
        {"3.14.15", "n0-4 n4-7"},
        {"0x", "n0-1 p1-2"},
        {"1e10x", "n0-4 p4-5"},
        {"0x1F .5 1e10 2E-3 3.", "n0-4 p4-5 n5-7 p7-8 n8-12 p12-13 n13-17 p17-18 n18-20"},
        {"1e+ .", "n0-1 p1-2 p2-3 p3-4 p4-5"},
        {"CanvasObject.new", "b0-12 p12-13 p13-16"},
        {"--[==[ x ]==]", "c0-13"},
        {"-- c\r\n", "c0-4 p4-6"},
        {"measureText instance Lines _x1 end_", "p0-11 p11-12 p12-20 p20-21 b21-26 p26-27 p27-30 p30-31 p31-35"},
        {"Local LOCAL local", "p0-5 p5-6 p6-11 p11-12 k12-17"},
        {"a-b", "p0-1 p1-2 p2-3"},
    };
    for (const TokenCase& c : cases)
        EXPECT_EQ(describe(tokenizeLua(c.source)), c.tokens) << c.source.toStdString();
}

TEST(TokenizeLua, WhiteSpaceAndLineEndsFollowRegularExpressionClasses)
{
    const TokenCase cases[] = {
        // No-break space, the BOM, en quad to hair space and ideographic space are white space.
        {QString::fromUtf16(u"a\u00A0\uFEFF\u2000\u200A\u3000b"), "p0-1 p1-6 p6-7"},
        // Zero-width space is not; it is one plain code unit.
        {QString::fromUtf16(u"a\u200Bb"), "p0-1 p1-2 p2-3"},
        // A line comment stops at either Unicode line terminator.
        {QString::fromUtf16(u"-- a\u2028b"), "c0-4 p4-5 p5-6"},
        {QString::fromUtf16(u"-- a\u2029b"), "c0-4 p4-5 p5-6"},
        {QString::fromUtf16(u"--\rx"), "c0-2 p2-3 p3-4"},
        // Digits are ASCII only; any other code unit, half of a surrogate pair too, stands alone.
        {QString::fromUtf16(u"\u0663"), "p0-1"},
        {QString::fromUtf16(u"\U0001F600"), "p0-1 p1-2"},
    };
    for (const TokenCase& c : cases)
        EXPECT_EQ(describe(tokenizeLua(c.source)), c.tokens) << c.source.toStdString();
}

TEST(TokenizeLua, ScanningFromAPositionReportsABlockLeftOpen)
{
    const QString text = QStringLiteral("x --[[ a");
    bool unclosed = false;
    EXPECT_EQ(scanLuaToken(text, 2, &unclosed), (LuaToken{LuaTokenKind::comment, 2, 8}));
    EXPECT_TRUE(unclosed);
    EXPECT_EQ(scanLuaToken(QStringLiteral("[[a]] b"), 0, &unclosed), (LuaToken{LuaTokenKind::string, 0, 5}));
    EXPECT_FALSE(unclosed);
    bool closed = true;
    EXPECT_EQ(luaLongBracketEnd(QStringLiteral("a]b"), 0, &closed), 3);
    EXPECT_FALSE(closed);
    EXPECT_EQ(luaLongBracketEnd(QStringLiteral("a]]b"), 0, &closed), 3);
    EXPECT_TRUE(closed);
}

TEST(LuaWords, SetsHoldTheirMembersCaseSensitively)
{
    for (std::string_view word : kLuaKeywords) {
        EXPECT_TRUE(isLuaKeyword(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()))));
        EXPECT_FALSE(isLuaBuiltin(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()))));
    }
    for (std::string_view word : kLuaBuiltins)
        EXPECT_TRUE(isLuaBuiltin(QString::fromLatin1(word.data(), static_cast<qsizetype>(word.size()))));
    for (const char* word : {"measureText", "EdgeInsets", "TextAlign", "TextVerticalAlign", "CustomFonts", "instance",
                             "Print", "an", "ands", ""}) {
        EXPECT_FALSE(isLuaKeyword(QString::fromLatin1(word))) << word;
        EXPECT_FALSE(isLuaBuiltin(QString::fromLatin1(word))) << word;
    }
}

} // namespace
} // namespace vel
