/*
 * Matches Lua patterns by recursive backtracking and builds the results of the four string
 * functions from the matches. An entry point fills a MatchState and calls match at successive
 * start positions; match walks the pattern and hands captures and repeats to helpers that call
 * match again for the rest. Those helpers return the end of the whole remaining match, or null, so
 * a failure travels back to the last open choice. Captures live in the shared state, so a branch
 * that fails must undo its own. Loops count their work on a LuaStepMeter, which raises the
 * time-budget error past the deadline.
 */
#include "scripting/lua_pattern_match.h"

#include "scripting/lua_run_state.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace vel {

namespace {

// The starting value of matchDepth, counted down by nested match calls. It bounds the C stack a
// pattern may use, because captures and repeats recurse.
constexpr int kMaxMatchDepth = 200;
constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Both markers stand in a capture's len, where a real length is never negative. An open capture
// waits for its ')', and a position capture yields an index instead of text.
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;
constexpr int kMaxCaptures = 32;

// The cctype functions take only EOF or values in the unsigned char range, so a plain char, which
// may be negative, is converted first.
unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

struct MatchState {
    const char* srcInit;
    const char* srcEnd;
    const char* patternEnd;
    lua_State* L;
    LuaStepMeter* meter;
    int matchDepth;
    int level;
    struct {
        const char* init;
        std::ptrdiff_t len;
    } capture[kMaxCaptures];
};

// Declared ahead because match and its helpers call each other.
const char* match(MatchState& ms, const char* s, const char* p);

// Turns the digit of a back reference into a capture index: '1' gives 0. '%0' gives -1 and is
// rejected, as is a capture that is not yet closed, whose length is still a marker.
int checkCapture(MatchState& ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms.level || ms.capture[l].len == kCaptureUnfinished)
        return luaL_error(ms.L, "invalid capture index %%%d", l + 1);
    return l;
}

// Searches from the newest capture down, so nested parentheses close innermost first. In "(a(b))"
// the first ')' closes capture 1 and the second closes capture 0.
int captureToClose(MatchState& ms)
{
    for (int level = ms.level - 1; level >= 0; --level)
        if (ms.capture[level].len == kCaptureUnfinished)
            return level;
    return luaL_error(ms.L, "invalid pattern capture");
}

// Returns the position just after one pattern item, which is where a repeat sign would stand. For
// "%a+" it points at '+', for "[a-z]*" at '*'. Callers may read the character there even at
// patternEnd, because Lua ends its strings with a zero.
const char* classEnd(MatchState& ms, const char* p)
{
    switch (*p++) {
    case kEscape:
        if (p == ms.patternEnd)
            luaL_error(ms.L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            ++p;
        // The body runs once before ']' is tested, so a ']' directly after '[' or '[^' belongs to
        // the set: "[]]" is a set holding only ']'.
        do {
            if (p == ms.patternEnd)
                luaL_error(ms.L, "malformed pattern (missing ']')");
            // An escaped character is skipped as a pair, which keeps "%]" from ending the set.
            if (*(p++) == kEscape && p < ms.patternEnd)
                ++p;
        } while (*p != ']');
        return p + 1;
    default:
        return p;
    }
}

// An upper-case class letter negates the lower-case class, so 'D' accepts what 'd' refuses. A
// character that names no class stands for itself, which is how "%." matches a dot.
bool matchClass(int c, int cl)
{
    bool res;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    return std::isupper(cl) ? !res : res;
}

// Here p points at '[' and ec at the closing ']'. A hit returns sig, which '^' turns to false, and
// running out of members returns the opposite.
bool matchBracketClass(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        ++p;
    }
    while (++p < ec) {
        if (*p == kEscape) {
            ++p;
            // A range needs an end before ec, otherwise '-' is an ordinary member: "[a-c]" takes
            // the range, "[a-]" accepts 'a' and '-'.
            if (matchClass(c, uchar(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p))
                return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

// Tests one subject character against the item from p to ep, ignoring any repeat sign. The end of
// the subject matches nothing, not even '.', and this is what stops the loops of maxExpand and
// minExpand.
bool singleMatch(MatchState& ms, const char* s, const char* p, const char* ep)
{
    if (s >= ms.srcEnd)
        return false;
    const int c = uchar(*s);
    switch (*p) {
    case '.': return true;
    case kEscape: return matchClass(c, uchar(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

// p points at the two delimiters after "%b". With "()" on "(a(b)c)d" the depth goes 1, 2, 1, 0 and
// the result points at 'd'. The closing character is tested first, so with equal delimiters the
// next one ends the match.
const char* matchBalance(MatchState& ms, const char* s, const char* p)
{
    if (p >= ms.patternEnd - 1)
        luaL_error(ms.L, "malformed pattern (missing arguments to '%%b')");
    if (*s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < ms.srcEnd) {
        ms.meter->step();
        if (*s == close) {
            if (--depth == 0)
                return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

// Greedy repeat: takes as many characters as fit, then gives them back one at a time until the
// rest of the pattern matches. For "%a*b" on "aab" it takes three, fails at the end, and succeeds
// with two. For '+' the caller has already consumed the first character, so i may fall to 0 there
// too.
const char* maxExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    std::ptrdiff_t i = 0;
    while (singleMatch(ms, s + i, p, ep)) {
        ms.meter->step();
        ++i;
    }
    while (i >= 0) {
        if (const char* res = match(ms, s + i, ep + 1))
            return res;
        --i;
    }
    return nullptr;
}

// Lazy repeat: tries the rest of the pattern first and takes one more character only when that
// fails. The loop needs no step of its own because match counts one on each call.
const char* minExpand(MatchState& ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* res = match(ms, s, ep + 1))
            return res;
        if (!singleMatch(ms, s, p, ep))
            return nullptr;
        ++s;
    }
}

// Opens a capture and matches the rest of the pattern inside this call, so the capture can be
// dropped again if the rest fails. The level is raised before match, since the rest may close this
// capture or refer to it.
const char* startCapture(MatchState& ms, const char* s, const char* p, std::ptrdiff_t what)
{
    const int level = ms.level;
    if (level >= kMaxCaptures)
        luaL_error(ms.L, "too many captures");
    ms.capture[level].init = s;
    ms.capture[level].len = what;
    ms.level = level + 1;
    const char* res = match(ms, s, p);
    if (!res)
        --ms.level;
    return res;
}

// Closes the innermost open capture, then matches the rest. On failure the capture is marked open
// again, because an earlier choice may retry and reach this ')' with a longer or shorter text.
const char* endCapture(MatchState& ms, const char* s, const char* p)
{
    const int l = captureToClose(ms);
    ms.capture[l].len = s - ms.capture[l].init;
    const char* res = match(ms, s, p);
    if (!res)
        ms.capture[l].len = kCaptureUnfinished;
    return res;
}

const char* matchCapture(MatchState& ms, const char* s, int l)
{
    l = checkCapture(ms, l);
    // A position capture's negative marker becomes a huge size here, so the length test below
    // fails and a reference to it matches nothing.
    const auto len = static_cast<std::size_t>(ms.capture[l].len);
    // Comparing a long capture is charged by its length, since memcmp does that work in one call.
    ms.meter->step(len / 64);
    if (static_cast<std::size_t>(ms.srcEnd - s) >= len && std::memcmp(ms.capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// Returns the end of the match of p at s, or null. An item that leaves just one way on advances s
// and p and loops (tailCall) instead of recursing, so plain text of any length uses one depth
// level. Where a choice may have to be taken back, a nested call matches the whole rest and its
// result is final.
const char* match(MatchState& ms, const char* s, const char* p)
{
    if (ms.matchDepth-- == 0)
        luaL_error(ms.L, "pattern too complex");
    ms.meter->step();
    for (;;) {
        if (p == ms.patternEnd)
            break;
        bool tailCall = false;
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                s = startCapture(ms, s, p + 2, kCapturePosition);
            else
                s = startCapture(ms, s, p + 1, kCaptureUnfinished);
            break;
        case ')':
            s = endCapture(ms, s, p + 1);
            break;
        case '$':
            // '$' is an anchor only as the last pattern character; elsewhere it is compared as
            // itself.
            if (p + 1 != ms.patternEnd)
                goto plain;
            s = (s == ms.srcEnd) ? s : nullptr;
            break;
        case kEscape:
            switch (*(p + 1)) {
            case 'b':
                s = matchBalance(ms, s, p + 2);
                if (s) {
                    // Skips "%b" and its two delimiters, four characters in all.
                    p += 4;
                    tailCall = true;
                }
                break;
            case 'f': {
                p += 2;
                if (*p != '[')
                    luaL_error(ms.L, "missing '[' after '%%f' in pattern");
                const char* ep = classEnd(ms, p);
                // A frontier holds where the previous character is outside the set and the current
                // one inside. Both ends of the subject count as a zero character: the start by
                // this choice, the end through the string's terminator. On "a b", "%f[%a]" holds
                // at offsets 0 and 2.
                const char previous = (s == ms.srcInit) ? '\0' : *(s - 1);
                if (!matchBracketClass(uchar(previous), p, ep - 1) && matchBracketClass(uchar(*s), p, ep - 1)) {
                    p = ep;
                    tailCall = true;
                } else {
                    s = nullptr;
                }
                break;
            }
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                s = matchCapture(ms, s, uchar(*(p + 1)));
                if (s) {
                    p += 2;
                    tailCall = true;
                }
                break;
            default:
                goto plain;
            }
            break;
        default:
        plain: {
            const char* ep = classEnd(ms, p);
            if (!singleMatch(ms, s, p, ep)) {
                // These repeats accept zero occurrences, so a character that does not fit only
                // skips the item. '+' is missing because it needs at least one.
                if (*ep == '*' || *ep == '?' || *ep == '-') {
                    p = ep + 1;
                    tailCall = true;
                } else {
                    s = nullptr;
                }
            } else {
                switch (*ep) {
                case '?':
                    // Tries with the character first and falls back to skipping the item, so '?'
                    // is greedy as well.
                    if (const char* res = match(ms, s + 1, ep + 1)) {
                        s = res;
                    } else {
                        p = ep + 1;
                        tailCall = true;
                    }
                    break;
                case '+':
                    s = maxExpand(ms, s + 1, p, ep);
                    break;
                case '*':
                    s = maxExpand(ms, s, p, ep);
                    break;
                case '-':
                    s = minExpand(ms, s, p, ep);
                    break;
                default:
                    ++s;
                    p = ep;
                    tailCall = true;
                }
            }
            break;
        }
        }
        if (!tailCall)
            break;
        // Iterations that do not recurse are counted too, otherwise a long pattern without choices
        // would run unmetered.
        ms.meter->step();
    }
    ++ms.matchDepth;
    return s;
}

// Pushes capture i, counted from 0. A pattern without captures has the whole match, s to e, as its
// first one, so "%1" in a replacement works there. Positions are pushed counted from 1.
void pushOneCapture(MatchState& ms, int i, const char* s, const char* e)
{
    if (i >= ms.level) {
        if (i == 0)
            lua_pushlstring(ms.L, s, static_cast<std::size_t>(e - s));
        else
            luaL_error(ms.L, "invalid capture index %%%d", i + 1);
        return;
    }
    const std::ptrdiff_t l = ms.capture[i].len;
    if (l == kCaptureUnfinished)
        luaL_error(ms.L, "unfinished capture");
    if (l == kCapturePosition)
        lua_pushinteger(ms.L, (ms.capture[i].init - ms.srcInit) + 1);
    else
        lua_pushlstring(ms.L, ms.capture[i].init, static_cast<std::size_t>(l));
}

// Returns how many values were pushed. A null s turns off the whole-match fallback: find passes it
// because it already returns the match's bounds.
int pushCaptures(MatchState& ms, const char* s, const char* e)
{
    const int levels = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.L, levels, "too many captures");
    for (int i = 0; i < levels; ++i)
        pushOneCapture(ms, i, s, e);
    return levels;
}

// strpbrk stops at a zero byte, so the pattern is checked piece by piece, each starting after the
// previous terminator. For "a\0b" with length 3, upto goes 0, 2, 4 and the loop ends.
bool noSpecials(const char* p, std::size_t l)
{
    std::size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, kSpecials))
            return false;
        upto += std::strlen(p + upto) + 1; // the pattern may hold zeros
    } while (upto <= l);
    return true;
}

// Must run before the first match. Callers that treat '^' as an anchor pass p and lp with it
// already removed. They also reset level before each attempt, so captures of an earlier start do
// not carry over.
void prepareState(MatchState& ms, lua_State* L, LuaStepMeter* meter, const char* s, std::size_t ls, const char* p,
                  std::size_t lp)
{
    ms.L = L;
    ms.meter = meter;
    ms.matchDepth = kMaxMatchDepth;
    ms.srcInit = s;
    ms.srcEnd = s + ls;
    ms.patternEnd = p + lp;
    ms.level = 0;
}

// Negative positions count from the end: with length 5, -2 becomes 4, and -6 lies before the start
// and becomes 0, which findAux raises to 1. Negating as unsigned also handles the smallest
// integer.
lua_Integer relativePosition(lua_Integer pos, std::size_t len)
{
    if (pos >= 0)
        return pos;
    if (0u - static_cast<std::size_t>(pos) > len)
        return 0;
    return static_cast<lua_Integer>(len) + pos + 1;
}

// A plain search whose cost is metered: a candidate costs the length it compares.
const char* findPlain(LuaStepMeter& meter, const char* s, std::size_t ls, const char* p, std::size_t lp)
{
    if (lp == 0)
        return s;
    if (lp > ls)
        return nullptr;
    // The last start where the pattern still fits, so memcmp never reads beyond the subject.
    const char* const last = s + (ls - lp);
    while (s <= last) {
        const void* hit = std::memchr(s, *p, static_cast<std::size_t>(last - s) + 1);
        if (!hit)
            return nullptr;
        s = static_cast<const char*>(hit);
        meter.step(1 + lp / 16);
        if (std::memcmp(s + 1, p + 1, lp - 1) == 0)
            return s;
        ++s;
    }
    return nullptr;
}

// Shared body of find and match, which differ in the plain-search shortcut and in what they
// return.
int findAux(lua_State* L, bool find)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    lua_Integer init = relativePosition(luaL_optinteger(L, 3, 1), ls);
    if (init < 1) {
        // A start one past the end is allowed, since an empty pattern matches there. Anything
        // later gives nil.
        init = 1;
    } else if (init > static_cast<lua_Integer>(ls) + 1) {
        lua_pushnil(L);
        return 1;
    }
    LuaStepMeter meter(L);
    if (find && (lua_toboolean(L, 4) || noSpecials(p, lp))) {
        const char* hit = findPlain(meter, s + init - 1, ls - static_cast<std::size_t>(init) + 1, p, lp);
        if (hit) {
            lua_pushinteger(L, (hit - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(hit - s) + static_cast<lua_Integer>(lp));
            return 2;
        }
    } else {
        MatchState ms;
        const char* s1 = s + init - 1;
        const bool anchor = (*p == '^');
        if (anchor) {
            ++p;
            --lp;
        }
        prepareState(ms, L, &meter, s, ls, p, lp);
        do {
            ms.level = 0;
            if (const char* res = match(ms, s1, p)) {
                if (find) {
                    lua_pushinteger(L, (s1 - s) + 1);
                    // The exclusive end counted from 0 equals the inclusive end counted from 1:
                    // for "bc" in "abcd", res - s is 3 and find returns 2 and 3.
                    lua_pushinteger(L, res - s);
                    return pushCaptures(ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(ms, s1, res);
            }
        } while (s1++ < ms.srcEnd && !anchor);
    }
    lua_pushnil(L);
    return 1;
}

// Iterator state kept in a userdata between steps. The pointers lead into the two strings held as
// upvalues beside it.
struct GmatchState {
    const char* src;
    const char* pattern;
    const char* lastMatch;
    MatchState ms;
};

int gmatchStep(lua_State* L)
{
    auto* gm = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    LuaStepMeter meter(L);
    // The state outlives each call, while the meter lives on this call's stack, so both pointers
    // are renewed before matching.
    gm->ms.L = L;
    gm->ms.meter = &meter;
    for (const char* src = gm->src; src <= gm->ms.srcEnd; ++src) {
        gm->ms.level = 0;
        const char* e = match(gm->ms, src, gm->pattern);
        // A match ending where the last one ended is an empty one right behind it and is skipped.
        // For "%a*" on "abc" the first step returns "abc", and the empty match at the end is not
        // reported.
        if (e && e != gm->lastMatch) {
            gm->src = gm->lastMatch = e;
            return pushCaptures(gm->ms, src, e);
        }
    }
    return 0;
}

// Expands the replacement: "%0" is the whole match, "%1" to "%9" are captures, "%%" is a percent
// sign. A lone '%' at the end meets the string's terminator and raises the error.
void addReplacementString(MatchState& ms, luaL_Buffer& b, const char* s, const char* e)
{
    lua_State* L = ms.L;
    std::size_t l = 0;
    const char* news = lua_tolstring(L, 3, &l);
    for (std::size_t i = 0; i < l; ++i) {
        if (news[i] != kEscape) {
            luaL_addchar(&b, news[i]);
            continue;
        }
        ++i;
        if (!std::isdigit(uchar(news[i]))) {
            if (news[i] != kEscape)
                luaL_error(L, "invalid use of '%c' in replacement string", kEscape);
            luaL_addchar(&b, news[i]);
        } else if (news[i] == '0') {
            luaL_addlstring(&b, s, static_cast<std::size_t>(e - s));
        } else {
            pushOneCapture(ms, news[i] - '1', s, e);
            // A position capture is an integer, so it is converted to text, and the original is
            // removed to leave just the string for the buffer.
            luaL_tolstring(L, -1, nullptr);
            lua_remove(L, -2);
            luaL_addvalue(&b);
        }
    }
}

// Appends the replacement for one match. Function and table results share the check below, while
// string and number replacements are expanded directly.
void addValue(MatchState& ms, luaL_Buffer& b, const char* s, const char* e, int replacementType)
{
    lua_State* L = ms.L;
    switch (replacementType) {
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        const int n = pushCaptures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        addReplacementString(ms, b, s, e);
        return;
    }
    // nil or false keeps the matched text unchanged.
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, static_cast<std::size_t>(e - s));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(&b);
}

} // namespace

int luaStringFind(lua_State* L) { return findAux(L, true); }

int luaStringMatch(lua_State* L) { return findAux(L, false); }

int luaStringGmatch(lua_State* L)
{
    std::size_t ls = 0;
    std::size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    lua_settop(L, 2); // the closure keeps both strings alive
    auto* gm = static_cast<GmatchState*>(lua_newuserdata(L, sizeof(GmatchState)));
    // The pattern is passed whole, so a leading '^' is not an anchor here and match compares it as
    // an ordinary character.
    prepareState(gm->ms, L, nullptr, s, ls, p, lp); // each step brings its own meter
    gm->src = s;
    gm->pattern = p;
    gm->lastMatch = nullptr;
    lua_pushcclosure(L, gmatchStep, 3);
    return 1;
}

int luaStringGsub(lua_State* L)
{
    std::size_t srcl = 0;
    std::size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastMatch = nullptr;
    const int replacementType = lua_type(L, 3);
    // A subject of n characters has at most n + 1 places to match, so the default limit never cuts
    // a run short.
    const lua_Integer maxReplacements = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = (*p == '^');
    lua_Integer n = 0;
    luaL_argcheck(L, replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                         replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    LuaStepMeter meter(L);
    MatchState ms;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        ++p;
        --lp;
    }
    prepareState(ms, L, &meter, src, srcl, p, lp);
    while (n < maxReplacements) {
        ms.level = 0;
        meter.step();
        const char* e = match(ms, src, p);
        // On "abc" with "b*" and "x", the empty match before 'a' adds x, the repeat at the same
        // place copies 'a', "b" adds x, 'c' is copied, and the end adds x: "xaxcx" with a count of
        // 3.
        if (e && e != lastMatch) {
            ++n;
            addValue(ms, b, src, e, replacementType);
            src = lastMatch = e;
        } else if (src < ms.srcEnd) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    // Copies what follows the last match when the limit or an anchor ended the loop early.
    luaL_addlstring(&b, src, static_cast<std::size_t>(ms.srcEnd - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

} // namespace vel
