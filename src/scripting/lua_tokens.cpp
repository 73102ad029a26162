/*
 * Cuts Lua source into contiguous tokens for colouring by looking at the character at a position
 * and running to the end of whatever starts there. tokenizeLua repeats scanLuaToken, feeding each
 * token's end back in as the next position. The scanner keeps nothing between calls, so a position
 * inside a string or comment is read as if fresh code began there. Words are classified through
 * one shared index built from the two word arrays, and isLuaKeyword and isLuaBuiltin ask the same
 * index.
 */
#include "scripting/lua_tokens.h"

namespace vel {

const std::array<std::string_view, 22> kLuaKeywords = {
    "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
    "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while",
};

const std::array<std::string_view, 25> kLuaBuiltins = {
    "math",     "string",   "table",  "ipairs",       "pairs",        "next",          "print",
    "tostring", "tonumber", "type",   "pcall",        "xpcall",       "select",        "error",
    "assert",   "rawequal", "rawget", "rawset",       "rawlen",       "getmetatable",  "setmetatable",
    "declareParams", "CanvasObject", "params", "Lines",
};

namespace {

// Both word sets grouped by first letter, so a lookup compares a handful of words of the same length.
class WordIndex {
public:
    // Entries keep pointers into the arrays' string literals, which live as long as the program.
    // Keywords go in first, so a word listed in both arrays would come back as a keyword.
    WordIndex()
    {
        for (std::string_view word : kLuaKeywords)
            add(word, LuaTokenKind::keyword);
        for (std::string_view word : kLuaBuiltins)
            add(word, LuaTokenKind::builtin);
    }

    // keyword, builtin or plain; `word` is made of identifier characters.
    LuaTokenKind kindOf(const char16_t* word, qsizetype length) const
    {
        // The length test comes first so that an empty word is never read, and the last test keeps
        // the index inside the 128 buckets. The shortest listed words have two letters, such as
        // "do".
        if (length < 2 || length > kLongest || word[0] >= 128)
            return LuaTokenKind::plain;
        for (const Entry& entry : byFirst_[word[0]]) {
            if (entry.length != length)
                continue;
            // The bucket already settled the first letter, so comparing starts at the second.
            qsizetype i = 1;
            while (i < length && word[i] == static_cast<unsigned char>(entry.text[i]))
                ++i;
            if (i == length)
                return entry.kind;
        }
        return LuaTokenKind::plain;
    }

private:
    // Length of "declareParams", the longest listed word. A longer word added to either array
    // needs this raised, or kindOf turns it away before looking.
    static constexpr qsizetype kLongest = 13;
    struct Entry {
        const char* text;
        qsizetype length;
        LuaTokenKind kind;
    };
    void add(std::string_view word, LuaTokenKind kind)
    {
        byFirst_[static_cast<unsigned char>(word.front())].push_back({word.data(), static_cast<qsizetype>(word.size()), kind});
    }

    std::array<std::vector<Entry>, 128> byFirst_;
};

const WordIndex& wordIndex()
{
    static const WordIndex index;
    return index;
}

// What a regular expression's "." refuses.
bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }

// A regular expression's "\s".
bool isWhiteSpace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool isIdentStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
bool isIdentPart(char16_t c) { return isIdentStart(c) || isDigit(c); }

// The end of a number at pos, or pos when none starts there.
qsizetype numberEnd(const char16_t* s, qsizetype n, qsizetype pos)
{
    // The prefix counts only with a hex digit after it: "0x1F" is one number, while "0x" alone
    // falls through to the decimal branch, which ends after "0".
    if (s[pos] == u'0' && pos + 2 < n && (s[pos + 1] == u'x' || s[pos + 1] == u'X') && isHexDigit(s[pos + 2])) {
        qsizetype i = pos + 3;
        while (i < n && isHexDigit(s[i]))
            ++i;
        return i;
    }
    qsizetype i = pos;
    if (isDigit(s[i])) {
        while (i < n && isDigit(s[i]))
            ++i;
        // Takes one point even without digits after it, so "1..2" splits into "1." and ".2".
        if (i < n && s[i] == u'.')
            ++i;
        while (i < n && isDigit(s[i]))
            ++i;
    } else if (s[i] == u'.' && i + 1 < n && isDigit(s[i + 1])) {
        i += 2;
        while (i < n && isDigit(s[i]))
            ++i;
    } else {
        return pos;
    }
    // j runs ahead and i follows only once a digit is found: "2e+5" is taken whole, but "2e+" ends
    // after "2".
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < n && (s[j] == u'+' || s[j] == u'-'))
            ++j;
        if (j < n && isDigit(s[j])) {
            while (j < n && isDigit(s[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

// A quoted string from its opening quote: up to its closing quote, a line break, or a backslash that
// escapes nothing (one before a line terminator or at the end).
qsizetype quotedEnd(const char16_t* s, qsizetype n, qsizetype pos)
{
    const char16_t quote = s[pos];
    qsizetype i = pos + 1;
    while (i < n) {
        const char16_t c = s[i];
        if (c == quote)
            return i + 1;
        if (c == u'\\') {
            if (i + 1 < n && !isLineTerminator(s[i + 1])) {
                // Skipping both characters keeps an escaped quote from closing the string.
                i += 2;
                continue;
            }
            // The backslash stays outside the string and becomes a plain token of its own on the
            // next scan.
            return i;
        }
        if (c == u'\n')
            return i;
        ++i;
    }
    return i;
}

} // namespace

bool isLuaKeyword(QStringView word)
{
    return wordIndex().kindOf(word.utf16(), word.size()) == LuaTokenKind::keyword;
}

bool isLuaBuiltin(QStringView word)
{
    return wordIndex().kindOf(word.utf16(), word.size()) == LuaTokenKind::builtin;
}

qsizetype luaLongBracketEnd(QStringView source, qsizetype from, bool* closed)
{
    const char16_t* s = source.utf16();
    const qsizetype n = source.size();
    // The first "]]" wins, with no nesting. In "[[a]]" with from = 2, the match is at 3 and the
    // result is 5.
    for (qsizetype i = from; i + 1 < n; ++i)
        if (s[i] == u']' && s[i + 1] == u']') {
            if (closed)
                *closed = true;
            return i + 2;
        }
    if (closed)
        *closed = false;
    return n;
}

LuaToken scanLuaToken(QStringView source, qsizetype pos, bool* unclosed)
{
    const char16_t* s = source.utf16();
    const qsizetype n = source.size();
    // Cleared up front because only the long-bracket branches set it again; a quoted string cut
    // off by a line break still reports false.
    if (unclosed)
        *unclosed = false;
    const char16_t c = s[pos];
    const auto longBracket = [&](LuaTokenKind kind, qsizetype bodyStart) {
        bool closed = true;
        const qsizetype end = luaLongBracketEnd(source, bodyStart, &closed);
        if (unclosed)
            *unclosed = !closed;
        return LuaToken{kind, pos, end};
    };
    if (c == u'-' && pos + 1 < n && s[pos + 1] == u'-') {
        // Must be tried before the line comment, which would otherwise stop a block comment at its
        // first line break.
        if (pos + 3 < n && s[pos + 2] == u'[' && s[pos + 3] == u'[')
            return longBracket(LuaTokenKind::comment, pos + 4);
        qsizetype i = pos + 2;
        while (i < n && !isLineTerminator(s[i]))
            ++i;
        return {LuaTokenKind::comment, pos, i};
    }
    if (c == u'[' && pos + 1 < n && s[pos + 1] == u'[')
        return longBracket(LuaTokenKind::string, pos + 2);
    if (c == u'"' || c == u'\'')
        return {LuaTokenKind::string, pos, quotedEnd(s, n, pos)};
    if (isDigit(c) || c == u'.') {
        const qsizetype end = numberEnd(s, n, pos);
        // A lone "." makes numberEnd return pos, and it then falls through to the plain token at
        // the bottom.
        if (end > pos)
            return {LuaTokenKind::number, pos, end};
    }
    if (isIdentStart(c)) {
        qsizetype i = pos + 1;
        while (i < n && isIdentPart(s[i]))
            ++i;
        return {wordIndex().kindOf(s + pos, i - pos), pos, i};
    }
    if (isWhiteSpace(c)) {
        qsizetype i = pos + 1;
        while (i < n && isWhiteSpace(s[i]))
            ++i;
        return {LuaTokenKind::plain, pos, i};
    }
    // Taking one code unit for whatever is left guarantees progress, which the loop in tokenizeLua
    // depends on. A surrogate pair therefore gives two plain tokens.
    return {LuaTokenKind::plain, pos, pos + 1};
}

std::vector<LuaToken> tokenizeLua(QStringView source)
{
    std::vector<LuaToken> tokens;
    // Only a starting guess; denser text such as "a+b", three tokens from three characters, makes
    // the vector grow.
    tokens.reserve(static_cast<std::size_t>(source.size() / 2));
    for (qsizetype pos = 0; pos < source.size();) {
        tokens.push_back(scanLuaToken(source, pos));
        pos = tokens.back().end;
    }
    return tokens;
}

} // namespace vel
