/*
 * Suggests completions by matching text patterns over the raw source, with no lexer, so text in
 * Lua comments and strings is scanned like code. resolveCompletionContext walks back from the
 * caret to split off the typed prefix and the dotted chain before it. computeSuggestions then
 * takes one of two paths: without a chain it gathers keywords, builtins and names declared in the
 * source; with one it asks chainCandidates for members. Both paths fill a sorted map that is
 * filtered by the prefix. The extract functions keep no state between calls and can run in any
 * order.
 */
#include "scripting/lua_completion.h"

#include "scripting/lua_tokens.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace vel {

namespace {

// The patterns are matched by hand, with the meaning they have as JavaScript expressions: `\s` is
// Unicode white space, `\b` and identifiers are ASCII.

bool isIdentChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isIdentStart(QChar c)
{
    return isIdentChar(c) && !(c.unicode() >= u'0' && c.unicode() <= u'9');
}

// The `[A-Za-z_]` of a canvas object kind. Unlike an identifier it takes no digit, so `"box2"` is
// not read as a kind.
bool isKindChar(QChar c)
{
    return isIdentStart(c);
}

bool isSpace(QChar c)
{
    switch (c.unicode()) {
    case u'\t': case u'\n': case u'\v': case u'\f': case u'\r': case u' ': case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
    }
}

// Returns `at` unchanged when no space is there or the end is reached. Callers compare the result
// with `at` to demand at least one space, and must check the bound again before indexing with it.
qsizetype skipSpaces(QStringView s, qsizetype at)
{
    while (at < s.size() && isSpace(s[at]))
        ++at;
    return at;
}

// The end of the identifier starting at `at`, or nullopt when none starts there.
std::optional<qsizetype> identifierEnd(QStringView s, qsizetype at)
{
    if (at >= s.size() || !isIdentStart(s[at]))
        return std::nullopt;
    ++at;
    while (at < s.size() && isIdentChar(s[at]))
        ++at;
    return at;
}

// At least one space from `at`, then the word; the end of the word, or nullopt.
std::optional<qsizetype> spacesThenIdentifier(QStringView s, qsizetype at, qsizetype* wordStart)
{
    const qsizetype start = skipSpaces(s, at);
    // This makes the pattern `\s+` and not `\s*`: without it, `localx` would count as a
    // declaration of `x`.
    if (start == at)
        return std::nullopt;
    *wordStart = start;
    return identifierEnd(s, start);
}

// `sliced` requires a position within the view, so the bound is tested first. At the very end the
// slice is empty and a non-empty literal does not match.
bool startsWithAt(QStringView s, qsizetype at, QStringView literal)
{
    return at <= s.size() && s.sliced(at).startsWith(literal);
}

// `\s+in\b` from `at`: the end of "in", or nullopt.
std::optional<qsizetype> spacesThenIn(QStringView s, qsizetype at)
{
    const qsizetype in = skipSpaces(s, at);
    if (in == at || !startsWithAt(s, in, u"in"))
        return std::nullopt;
    // The `\b` after `in`: `for k index` is refused because `d` follows, while an `in` that ends
    // the source is accepted.
    if (in + 2 < s.size() && isIdentChar(s[in + 2]))
        return std::nullopt;
    return in + 2;
}

// Every match of a pattern that starts with `literal`: `tryAt` is handed each place the literal occurs
// (not inside an earlier match) and returns where its match ends, or nullopt.
template <typename TryAt>
void forEachMatch(QStringView s, QStringView literal, TryAt&& tryAt)
{
    qsizetype at = s.indexOf(literal);
    while (at >= 0) {
        const std::optional<qsizetype> end = tryAt(at + literal.size());
        // A match resumes the search at its end, a failed try one unit further on. For `local a`,
        // `tryAt` gets 5 and returns 7, so the next search starts at 7. `std::max` makes the
        // position grow whatever `tryAt` returns, so the loop ends.
        at = s.indexOf(literal, end ? std::max(*end, at + 1) : at + 1);
    }
}

// Copies the text, so the result outlives the source view. Needs 0 <= start <= end <= s.size().
QString word(QStringView s, qsizetype start, qsizetype end)
{
    return s.sliced(start, end - start).toString();
}

// The order within these lists is free, since computeSuggestions sorts. The declared size must
// follow the list: one name too many does not compile, one too few leaves an empty view at the
// end.
constexpr std::array<std::u16string_view, 27> kMathMembers = {
    u"pi",   u"huge", u"maxinteger", u"mininteger", u"random", u"randomseed", u"max", u"min", u"exp",
    u"log",  u"deg",  u"rad",        u"sin",        u"cos",    u"tan",        u"asin", u"acos", u"atan",
    u"ceil", u"floor", u"fmod",      u"modf",       u"abs",    u"sqrt",       u"ult", u"tointeger", u"type",
};
constexpr std::array<std::u16string_view, 17> kStringMembers = {
    u"len",  u"rep",      u"reverse", u"lower",  u"upper", u"sub",  u"byte",  u"char",   u"dump",
    u"format", u"packsize", u"pack",  u"unpack", u"find",  u"match", u"gsub", u"gmatch",
};
constexpr std::array<std::u16string_view, 7> kTableMembers = {u"move", u"insert", u"remove", u"sort",
                                                              u"concat", u"pack", u"unpack"};
constexpr std::array<std::u16string_view, 1> kCanvasObjectMembers = {u"new"};
constexpr std::array<std::u16string_view, 2> kLinesMembers = {u"all", u"byId"};
constexpr std::array<std::u16string_view, 11> kBoxFields = {
    u"x", u"y", u"width", u"height", u"cornerRadius", u"color", u"borderColor", u"borderWidth",
    u"rotation", u"opacity", u"zIndex",
};
constexpr std::array<std::u16string_view, 8> kTextFields = {u"x",     u"y",        u"text",    u"fontSize",
                                                            u"color", u"rotation", u"opacity", u"zIndex"};

template <std::size_t N>
QStringList listOf(const std::array<std::u16string_view, N>& names)
{
    QStringList out;
    out.reserve(static_cast<qsizetype>(N));
    // The cast relies on QChar being one UTF-16 unit, like char16_t. The length is passed because
    // a view promises no terminator.
    for (std::u16string_view name : names)
        out.push_back(QString(reinterpret_cast<const QChar*>(name.data()), static_cast<qsizetype>(name.size())));
    return out;
}

// The members offered after the chain.
QStringList chainCandidates(QStringView source, const QStringList& chain)
{
    // A second level exists for `params` alone: `params.speed.` offers `value` if `speed` is a
    // declared parameter. Chains of three or more names offer nothing.
    if (chain.size() == 2) {
        if (chain[0] == u"params" && extractParamNames(source).contains(chain[1]))
            return {QStringLiteral("value")};
        return {};
    }
    if (chain.size() != 1)
        return {};
    const QString& name = chain[0];
    if (name == u"math")
        return listOf(kMathMembers);
    if (name == u"string")
        return listOf(kStringMembers);
    if (name == u"table")
        return listOf(kTableMembers);
    if (name == u"CanvasObject")
        return listOf(kCanvasObjectMembers);
    if (name == u"Lines")
        return listOf(kLinesMembers);
    if (name == u"params")
        return extractParamNames(source);
    // Reached only when no fixed name matched, which saves this scan for them. A binding below the
    // caret counts too.
    const std::map<QString, QString> kinds = extractCanvasObjectVariableKinds(source);
    const auto kind = kinds.find(name);
    if (kind == kinds.end())
        return {};
    if (kind->second == u"box")
        return listOf(kBoxFields);
    if (kind->second == u"text")
        return listOf(kTextFields);
    return {};
}

} // namespace

LuaCompletionContext resolveCompletionContext(QStringView source, qsizetype caret)
{
    LuaCompletionContext context;
    // A caret outside the source leaves chain and prefix empty and clamps `start`, so -3 becomes
    // 0. computeSuggestions then offers its unfiltered global set.
    if (caret < 0 || caret > source.size()) {
        context.start = std::clamp<qsizetype>(caret, 0, source.size());
        return context;
    }
    qsizetype start = caret;
    while (start > 0 && isIdentChar(source[start - 1]))
        --start;
    context.start = start;
    context.prefix = word(source, start, caret);
    qsizetype at = start;
    // Collects the chain from right to left, hence `prepend`. With `params.speed.va` and the caret
    // at 15, the prefix is `va` and `start` is 13; the dots at 12 and 6 then give `speed` and
    // `params`, in the order [params, speed].
    while (at > 0 && source[at - 1] == u'.') {
        const qsizetype dot = at - 1;
        qsizetype nameStart = dot;
        while (nameStart > 0 && isIdentChar(source[nameStart - 1]))
            --nameStart;
        // A dot with no name directly before it ends the chain. In `a..b` this keeps the
        // concatenation from being taken for member access, so `b` completes as a plain name.
        if (nameStart == dot)
            break;
        context.chain.prepend(word(source, nameStart, dot));
        at = nameStart;
    }
    return context;
}

std::vector<LuaSuggestion> computeSuggestions(QStringView source, qsizetype caret)
{
    const LuaCompletionContext context = resolveCompletionContext(source, caret);
    // Sorted by code unit and each name once; a later set's kind wins.
    std::map<QString, LuaSuggestionKind> names;
    if (context.chain.isEmpty()) {
        // The order of these three loops sets the precedence: a name found in more than one set is
        // shown as a local first, then as a builtin, then as a keyword.
        for (std::string_view keyword : kLuaKeywords)
            names[QString::fromLatin1(keyword.data(), static_cast<qsizetype>(keyword.size()))] = LuaSuggestionKind::keyword;
        for (std::string_view builtin : kLuaBuiltins)
            names[QString::fromLatin1(builtin.data(), static_cast<qsizetype>(builtin.size()))] = LuaSuggestionKind::builtin;
        for (const QString& local : extractLocalNames(source))
            names[local] = LuaSuggestionKind::local;
    } else {
        for (const QString& member : chainCandidates(source, context.chain))
            names[member] = LuaSuggestionKind::member;
    }
    std::vector<LuaSuggestion> out;
    for (const auto& [name, kind] : names) {
        // The match is case-sensitive. A word already typed in full is dropped, which also removes
        // the unfinished name that extractLocalNames finds in `local fo`. After `math.`, the
        // prefix `max` leaves only `maxinteger`.
        if (!name.startsWith(context.prefix) || name == context.prefix)
            continue;
        out.push_back({kind, name});
    }
    return out;
}

// Makes three passes, so the order goes by pattern before position: names after `local`, then
// those of `for … in`, then those of `for … =`.
QStringList extractLocalNames(QStringView source)
{
    QStringList names;
    const auto add = [&names](QString name) {
        if (!names.contains(name))
            names.push_back(std::move(name));
    };
    // local\s+(name)
    forEachMatch(source, u"local", [&](qsizetype at) -> std::optional<qsizetype> {
        qsizetype start = 0;
        const std::optional<qsizetype> end = spacesThenIdentifier(source, at, &start);
        if (end)
            add(word(source, start, *end));
        return end;
    });
    // for\s+(name)(?:\s*,\s*(name))?\s+in\b
    forEachMatch(source, u"for", [&](qsizetype at) -> std::optional<qsizetype> {
        qsizetype firstStart = 0;
        const std::optional<qsizetype> firstEnd = spacesThenIdentifier(source, at, &firstStart);
        if (!firstEnd)
            return std::nullopt;
        const qsizetype comma = skipSpaces(source, *firstEnd);
        // In `for k, v in`, `k` ends at 5 where the comma stands, `v` spans 7 to 8 and the match
        // ends at 11. Names are added only once `in` is confirmed, so a half-matched loop adds
        // nothing.
        if (comma < source.size() && source[comma] == u',') {
            const qsizetype secondStart = skipSpaces(source, comma + 1);
            if (const std::optional<qsizetype> secondEnd = identifierEnd(source, secondStart)) {
                if (const std::optional<qsizetype> end = spacesThenIn(source, *secondEnd)) {
                    add(word(source, firstStart, *firstEnd));
                    add(word(source, secondStart, *secondEnd));
                    return end;
                }
            }
        }
        // The form with one name. After a comma it cannot match, because the next non-space is the
        // comma and not `in`.
        const std::optional<qsizetype> end = spacesThenIn(source, *firstEnd);
        if (end)
            add(word(source, firstStart, *firstEnd));
        return end;
    });
    // for\s+(name)\s*=
    forEachMatch(source, u"for", [&](qsizetype at) -> std::optional<qsizetype> {
        qsizetype start = 0;
        const std::optional<qsizetype> end = spacesThenIdentifier(source, at, &start);
        if (!end)
            return std::nullopt;
        const qsizetype equals = skipSpaces(source, *end);
        if (equals >= source.size() || source[equals] != u'=')
            return std::nullopt;
        add(word(source, start, *end));
        return equals + 1;
    });
    return names;
}

QStringList extractParamNames(QStringView source)
{
    // declareParams\s*\{
    qsizetype brace = -1;
    // Skips mentions of the word that no `{` follows, until the first one that has it. 13 is the
    // length of `declareParams`.
    for (qsizetype at = source.indexOf(u"declareParams"); at >= 0 && brace < 0;
         at = source.indexOf(u"declareParams", at + 1)) {
        const qsizetype open = skipSpaces(source, at + 13);
        if (open < source.size() && source[open] == u'{')
            brace = open;
    }
    QStringList names;
    if (brace < 0)
        return names;
    // Depth 1 is the list's own table and depth 2 an entry's, so a `name` in a deeper table is
    // ignored. `declareParams{ {name = "speed"} }` reaches `name` at depth 2 and yields `speed`.
    int depth = 0;
    for (qsizetype i = brace; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (depth == 1)
                break;
            --depth;
        } else if (depth == 2 && startsWithAt(source, i, u"name")) {
            // name\s*=\s*"([^"]*)"
            qsizetype at = skipSpaces(source, i + 4);
            // Also refuses longer keys such as `names`, where an `s` comes before the `=`.
            if (at >= source.size() || source[at] != u'=')
                continue;
            at = skipSpaces(source, at + 1);
            if (at >= source.size() || source[at] != u'"')
                continue;
            const qsizetype close = source.indexOf(u'"', at + 1);
            if (close < 0)
                continue;
            if (close > at + 1)
                names.push_back(word(source, at + 1, close));
            // Continues after the closing quote, so braces inside the name do not change the
            // depth.
            i = close;
        }
    }
    return names;
}

// `local b = CanvasObject.new("box")` maps `b` to `box`, which lets chainCandidates offer
// kBoxFields after `b.`. A failed step returns nullopt, and the search goes on behind that
// `local`.
std::map<QString, QString> extractCanvasObjectVariableKinds(QStringView source)
{
    std::map<QString, QString> kinds;
    const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
    // local\s+(name)\s*=\s*CanvasObject\.new\(\s*["']([A-Za-z_]+)["']\s*\)
    forEachMatch(source, u"local", [&](qsizetype at) -> std::optional<qsizetype> {
        qsizetype nameStart = 0;
        const std::optional<qsizetype> nameEnd = spacesThenIdentifier(source, at, &nameStart);
        if (!nameEnd)
            return std::nullopt;
        qsizetype p = skipSpaces(source, *nameEnd);
        if (p >= source.size() || source[p] != u'=')
            return std::nullopt;
        p = skipSpaces(source, p + 1);
        constexpr QStringView kCall = u"CanvasObject.new(";
        if (!startsWithAt(source, p, kCall))
            return std::nullopt;
        p = skipSpaces(source, p + kCall.size());
        if (p >= source.size() || !isQuote(source[p]))
            return std::nullopt;
        const qsizetype kindStart = ++p;
        while (p < source.size() && isKindChar(source[p]))
            ++p;
        if (p == kindStart || p >= source.size() || !isQuote(source[p]))
            return std::nullopt;
        const qsizetype kindEnd = p;
        p = skipSpaces(source, p + 1);
        // The kind must be the sole argument here: the closing parenthesis has to follow its
        // quote, with only spaces between.
        if (p >= source.size() || source[p] != u')')
            return std::nullopt;
        kinds[word(source, nameStart, *nameEnd)] = word(source, kindStart, kindEnd);
        return p + 1;
    });
    return kinds;
}

} // namespace vel
