#include "json/parse.h"

#include "json/node_arena.h"
#include "json/parse_whole.h"
#include "json/slices.h"

#include <simdjson.h>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vel::json {

namespace {

// Index of a key's bit in a 64-bit summary of the keys seen so far: a clear bit proves the key is new.
inline std::uint64_t keyBit(std::string_view key) noexcept
{
    const std::size_t n = key.size();
    const unsigned h = n == 0 ? 0u
                              : static_cast<unsigned>(n) * 7u + static_cast<unsigned char>(key[0]) * 3u
            + static_cast<unsigned char>(key[n - 1]) * 5u + static_cast<unsigned char>(key[n / 2]);
    return std::uint64_t{1} << (h & 63u);
}

// Which of the skipped paths (bits of `skip`) that lead through an object at `depth` go on through its
// member `key`, and whether one of them ends there (the member is left out).
struct SkipStep {
    bool skipped = false;
    std::uint32_t paths = 0;
};

inline SkipStep skipStep(const std::vector<std::vector<std::string_view>>& skip, std::uint32_t paths, std::size_t depth,
                         std::string_view key)
{
    SkipStep step;
    if (paths == 0) [[likely]]
        return step;
    for (std::uint32_t rest = paths; rest != 0; rest &= rest - 1) {
        const std::vector<std::string_view>& path = skip[static_cast<std::size_t>(std::countr_zero(rest))];
        if (path[depth] != key)
            continue;
        if (path.size() == depth + 1)
            step.skipped = true;
        else
            step.paths |= rest & -rest;
    }
    return step;
}

// The long lists of a text parsed in pieces, each list joined once the rest of the text meets its marker.
struct PiecedLists;

struct Converter {
    std::size_t maxDepth;
    detail::NodeArena& arena;
    const std::vector<std::vector<std::string_view>>& skip;
    std::size_t textSize;
    bool mayUseThreads;
    PiecedLists* lists;
    // A deque: an object's room stays put while the objects inside it add room for their depth.
    std::deque<std::vector<Member>> memberRoom;

    [[noreturn]] void tooDeep() const
    {
        throw ParseError("JSON nesting is deeper than " + std::to_string(maxDepth));
    }

    // `paths`: the skipped paths (bits of `skip`) that lead through this element.
    Value convert(simdjson::dom::element e, std::size_t depth, std::uint32_t paths = 0)
    {
        using simdjson::dom::element_type;
        switch (e.type()) {
        case element_type::NULL_VALUE: return Value();
        case element_type::BOOL: return Value(bool(e.get_bool().value_unsafe()));
        case element_type::INT64: return Value(static_cast<long long>(e.get_int64().value_unsafe()));
        // Integers beyond int64 are kept as the nearest double.
        case element_type::UINT64: return Value(static_cast<double>(e.get_uint64().value_unsafe()));
        case element_type::DOUBLE: return Value(e.get_double().value_unsafe());
        case element_type::STRING: return arena.string(e.get_string().value_unsafe());
        case element_type::ARRAY: {
            if (depth >= maxDepth)
                tooDeep();
            simdjson::dom::array a = e.get_array().value_unsafe();
            if (lists && a.size() == 1)
                if (std::optional<Value> list = takeList(*a.begin()))
                    return std::move(*list);
            // Long arrays (the record lists of a big map) are converted in slices on a few threads, each
            // with an arena of its own; anything inside a slice is converted on that slice's thread.
            if (mayUseThreads && a.size() >= 2 * detail::kSliceMin)
                return convertInSlices(a, depth);
            Array items;
            items.reserve(a.size());
            for (simdjson::dom::element child : a)
                items.emplace_back(convert(child, depth + 1));
            return arena.array(std::move(items));
        }
        case element_type::OBJECT: {
            if (depth >= maxDepth)
                tooDeep();
            return convertObject(e.get_object().value_unsafe(), depth, paths);
        }
        }
        throw ParseError("Unexpected JSON element");
    }

    std::optional<Value> takeList(simdjson::dom::element item);

    Value convertInSlices(simdjson::dom::array a, std::size_t depth)
    {
        const std::size_t n = a.size();
        const std::size_t threads = detail::sliceCount(n);
        std::vector<simdjson::dom::element> children;
        children.reserve(n);
        for (simdjson::dom::element child : a)
            children.push_back(child);
        Array items(n);
        const auto convertSlice = [&](std::size_t first, std::size_t last, detail::NodeArena& sliceArena) {
            Converter slice{maxDepth, sliceArena, skip, textSize, false, nullptr, {}};
            for (std::size_t i = first; i < last; ++i)
                items[i] = slice.convert(children[i], depth + 1);
        };
        detail::runInSlices(n, threads, [&](std::size_t t, std::size_t first, std::size_t last) {
            if (t == 0) {
                convertSlice(first, last, arena);
                return;
            }
            detail::NodeArena sliceArena(textSize / threads);
            convertSlice(first, last, sliceArena);
        });
        return arena.array(std::move(items));
    }

    Value convertObject(simdjson::dom::object o, std::size_t depth, std::uint32_t paths)
    {
        // The members are gathered in room kept for each depth: the object's node holds them itself.
        while (memberRoom.size() <= depth)
            memberRoom.emplace_back();
        std::vector<Member>& members = memberRoom[depth];
        members.clear();
        members.reserve(o.size());
        std::uint64_t seen = 0;
        std::unordered_map<std::string_view, std::size_t> positions;
        for (auto field : o) {
            const SkipStep step = skipStep(skip, paths, depth, field.key);
            if (step.skipped)
                continue;
            Value value = convert(field.value, depth + 1, step.paths);
            // A repeated key keeps its first position and takes the last value.
            std::size_t existing = members.size();
            const std::uint64_t bit = keyBit(field.key);
            if (seen & bit) {
                if (members.size() < 16) {
                    for (std::size_t i = 0; i < members.size(); ++i)
                        if (members[i].key == field.key) {
                            existing = i;
                            break;
                        }
                } else {
                    if (positions.empty())
                        for (std::size_t i = 0; i < members.size(); ++i)
                            positions.emplace(members[i].key, i);
                    auto it = positions.find(field.key);
                    if (it != positions.end())
                        existing = it->second;
                }
            }
            seen |= bit;
            if (existing < members.size()) {
                arena.forgetStrings();
                members[existing].value = std::move(value);
            } else {
                members.push_back(Member{Key(field.key), std::move(value)});
                if (!positions.empty())
                    positions.emplace(members.back().key, members.size() - 1);
            }
        }
        return arena.objectFrom(members);
    }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether an integer literal's digits (sign apart) lie beyond int64.
bool overflowsInt64(std::string_view digits, bool negative)
{
    const std::string_view limit = negative ? "9223372036854775808" : "9223372036854775807";
    return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// simdjson rejects integer literals outside the 64-bit range; such a literal becomes a double, so give
// it a fraction and let the fast parser read it. Every other token is copied as it is.
std::string widenBigIntegers(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    bool inString = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) {
                out += text[i + 1];
                i += 2;
                continue;
            }
            if (c == '"')
                inString = false;
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out += c;
            ++i;
            continue;
        }
        if (c == '-' || isDigit(c)) {
            // The whole number token: sign, integer digits, fraction, exponent.
            std::size_t j = i + (c == '-' ? 1 : 0);
            const std::size_t digitsStart = j;
            while (j < text.size() && isDigit(text[j]))
                ++j;
            const std::string_view digits = text.substr(digitsStart, j - digitsStart);
            bool integer = true;
            if (j < text.size() && text[j] == '.') {
                integer = false;
                ++j;
                while (j < text.size() && isDigit(text[j]))
                    ++j;
            }
            if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
                integer = false;
                ++j;
                if (j < text.size() && (text[j] == '+' || text[j] == '-'))
                    ++j;
                while (j < text.size() && isDigit(text[j]))
                    ++j;
            }
            out.append(text.substr(i, j - i));
            if (integer && overflowsInt64(digits, c == '-'))
                out += ".0";
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// `padded`: the text may be read up to SIMDJSON_PADDING bytes past its end, so it needs no copy.
simdjson::error_code parseInto(simdjson::dom::parser& parser, std::string_view text, simdjson::dom::element& root,
                               bool padded = false)
{
    return parser.parse(text.data(), text.size(), !padded).get(root);
}

} // namespace

namespace {

// The parser's scratch grows to about fifteen bytes per byte of the largest document it read. A thread
// keeps it between parses only for documents up to this size; a larger one gets scratch of its own,
// freed when its parse ends, so that reading a big map leaves nothing behind.
constexpr std::size_t kKeptScratchText = std::size_t{1} << 20;

simdjson::dom::parser& keptParser()
{
    thread_local simdjson::dom::parser parser;
    return parser;
}

} // namespace

std::size_t keptParseScratch() { return keptParser().capacity(); }

namespace {

std::uint32_t skipBits(const ParseOptions& options)
{
    std::uint32_t paths = 0;
    for (std::size_t i = 0; i < options.skipMembers.size(); ++i) {
        if (!options.skipMembers[i].empty())
            paths |= std::uint32_t{1} << i;
    }
    return paths;
}

// ---- A big text parsed in pieces ----
//
// simdjson builds one tape for a whole text, on one thread, in scratch of about fifteen bytes per byte
// that for a text of many megabytes is too big to keep between parses (every parse faults it in again).
// A big text's long lists are instead cut between their items into pieces parsed side by side, each in
// scratch of its own size, and the rest of the text (each such list replaced by a marker) is parsed on
// its own. Where to cut is found by a quick scan, trusted no further than the pieces prove it: a piece
// parses only as a list of whole items, and when the pieces and the rest all parse, the text can only
// be what they make up. Anything else (a bad text, or one without long lists) is parsed whole, as
// before, which also gives its error.

constexpr std::size_t kPiecesFrom = std::size_t{1} << 20;
// Lists deeper than this are left in the rest: a map's record lists sit at depth 3 (in the document,
// in the file's root object).
constexpr std::int64_t kListDepthMost = 3;

// The text is scanned 64 bytes at a time, each kind of byte that matters as a mask of bits.
struct Block {
    std::uint64_t quote = 0;
    std::uint64_t backslash = 0;
    std::uint64_t open = 0;  // '{' or '['
    std::uint64_t close = 0; // '}' or ']'
    std::uint64_t comma = 0;
};

// The masks of a block with the vectors every x86-64 processor has.
struct NarrowBlocks {
    [[gnu::always_inline]] static inline Block at(const char* p)
    {
        Block b;
#if defined(__SSE2__)
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
            // '{' and '[' differ only in bit 0x20, as do '}' and ']'.
            const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
            const auto bits = [&](__m128i eq) {
                return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(eq))) << (16 * part);
            };
            b.quote |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
            b.backslash |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
            b.open |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
            b.close |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
            b.comma |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
        }
#else
        for (int i = 0; i < 64; ++i) {
            const std::uint64_t bit = std::uint64_t{1} << i;
            const char c = p[i];
            b.quote |= c == '"' ? bit : 0;
            b.backslash |= c == '\\' ? bit : 0;
            b.open |= c == '{' || c == '[' ? bit : 0;
            b.close |= c == '}' || c == ']' ? bit : 0;
            b.comma |= c == ',' ? bit : 0;
        }
#endif
        return b;
    }

    // Bit i of the result: the parity of bits 0..i of x.
    [[gnu::always_inline]] static inline std::uint64_t prefixXor(std::uint64_t x)
    {
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        return x;
    }

    // std::popcount becomes a library call unless the build targets a processor with the instruction.
    [[gnu::always_inline]] static inline int count(std::uint64_t x)
    {
#if defined(__POPCNT__)
        return std::popcount(x);
#else
        x -= (x >> 1) & 0x5555555555555555ull;
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
    }
};

// The scans below count bits in every block: they are built once more for processors with a popcount
// instruction (and wider vectors), the build to use chosen when the program loads. Their helpers are
// inlined so that they are built both ways too.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__POPCNT__)
#define VEL_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VEL_SCAN_CLONES
#endif

// Processors with 64-byte vectors compare a whole block at once, each comparison giving its mask, and
// find the bytes inside strings with one carry-less multiplication: the scan then costs less than the
// inflate it follows.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VEL_WIDE_SCAN 1
#define VEL_WIDE_TARGET gnu::target("avx512f,avx512bw,pclmul,popcnt")

struct WideBlocks {
    [[VEL_WIDE_TARGET]] static inline Block at(const char* p)
    {
        const __m512i bytes = _mm512_loadu_si512(p);
        const __m512i folded = _mm512_or_si512(bytes, _mm512_set1_epi8(0x20));
        Block b;
        b.quote = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('"'));
        b.backslash = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\\'));
        b.open = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{'));
        b.close = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}'));
        b.comma = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(','));
        return b;
    }

    [[VEL_WIDE_TARGET]] static inline std::uint64_t prefixXor(std::uint64_t x)
    {
        const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)),
                                                     _mm_set1_epi8(static_cast<char>(0xFF)), 0);
        return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
    }

    [[VEL_WIDE_TARGET]] static inline int count(std::uint64_t x) { return __builtin_popcountll(x); }
};

// Whether the scans take WideBlocks: when the processor and the system support them, unless a test
// asked otherwise.
std::atomic<bool>& wideScan()
{
    static std::atomic<bool> wide{__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                  && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt")};
    return wide;
}
#else
#define VEL_WIDE_SCAN 0
#endif

// Walks [first, last) a block at a time, handing each block's masks and the mask of the bytes inside
// strings to fn(block, inString, at). `inString` says whether the walk starts inside a string.
template <class Blocks, class Fn>
[[gnu::always_inline]] inline void walkBlocks(std::string_view text, std::size_t first, std::size_t last, bool inString,
                                              const Fn& fn)
{
    constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAull;
    // Only a quote or a backslash at the start can be escaped to any effect: the text before is read then
    // only (a stretch scanned while the text before it is still being written needs not wait for it).
    std::size_t run = 0;
    if (first < last && (text[first] == '\\' || text[first] == '"'))
        while (run < first && text[first - 1 - run] == '\\')
            ++run;
    std::uint64_t nextEscaped = run & 1;
    std::uint64_t stringCarry = inString ? ~std::uint64_t{0} : 0;
    char tail[64];
    for (std::size_t at = first; at < last; at += 64) {
        const char* p = text.data() + at;
        const std::size_t n = std::min<std::size_t>(64, last - at);
        if (n < 64) {
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, p, n);
            p = tail;
        }
        const Block b = Blocks::at(p);
        // The bytes a backslash escapes: the odd positions of each run of backslashes, counted from its
        // start, are escapes; what follows a run of odd length is escaped.
        std::uint64_t escaped = nextEscaped;
        if (b.backslash) {
            const std::uint64_t potential = b.backslash & ~nextEscaped;
            const std::uint64_t code = (((potential << 1) | kOddBits) - potential) ^ kOddBits;
            escaped = code ^ (b.backslash | nextEscaped);
            nextEscaped = (code & b.backslash) >> 63;
        } else {
            nextEscaped = 0;
        }
        // Inside a string: from an opening quote up to (not including) its closing one.
        const std::uint64_t strings = Blocks::prefixXor(b.quote & ~escaped) ^ stringCarry;
        stringCarry = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
        const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        Block kept = b;
        kept.quote &= ~escaped & valid;
        kept.open &= valid;
        kept.close &= valid;
        kept.comma &= valid;
        fn(kept, strings, at);
    }
}

// A stretch of the text on its own: whether it holds an odd number of quotes (not escaped), and how
// much deeper it ends than it starts if it starts outside a string [0] or inside one [1].
struct StretchSum {
    bool flips = false;
    std::int64_t deeper[2] = {0, 0};
};

template <class Blocks>
[[gnu::always_inline]] inline StretchSum sumStretchWith(std::string_view text, std::size_t first, std::size_t last)
{
    StretchSum sum;
    std::size_t quotes = 0;
    // Walked as if it started outside a string; the bytes inside strings then are those outside had it
    // started inside one.
    walkBlocks<Blocks>(text, first, last, false, [&](const Block& b, std::uint64_t strings, std::size_t) {
        quotes += static_cast<std::size_t>(Blocks::count(b.quote));
        sum.deeper[0] += Blocks::count(b.open & ~strings) - Blocks::count(b.close & ~strings);
        sum.deeper[1] += Blocks::count(b.open & strings) - Blocks::count(b.close & strings);
    });
    sum.flips = quotes % 2 == 1;
    return sum;
}

// A bracket or comma outside strings, with the containers open around it (a bracket's own included).
struct Mark {
    std::size_t at;
    std::int64_t depth;
    char c;
};

// The marks of a stretch that sit no deeper than kListDepthMost, given its state at its start.
template <class Blocks>
[[gnu::always_inline]] inline void markStretchWith(std::string_view text, std::size_t first, std::size_t last,
                                                   bool inString, std::int64_t depth, std::vector<Mark>& marks)
{
    walkBlocks<Blocks>(text, first, last, inString, [&](const Block& b, std::uint64_t strings, std::size_t at) {
        const std::uint64_t opens = b.open & ~strings;
        const std::uint64_t closes = b.close & ~strings;
        // A block that never comes back up to the lists' depth only changes the depth.
        if (depth - Blocks::count(closes) > kListDepthMost) {
            depth += Blocks::count(opens) - Blocks::count(closes);
            return;
        }
        // Walked bracket by bracket: the commas between two brackets share a depth, and most lie too deep
        // to be looked at one by one (the fields of the records).
        const std::uint64_t commas = b.comma & ~strings;
        const auto mark = [&](int i, std::int64_t around) {
            marks.push_back({at + static_cast<std::size_t>(i), around, text[at + static_cast<std::size_t>(i)]});
        };
        const auto markCommas = [&](std::uint64_t range) {
            if (depth > kListDepthMost)
                return;
            for (std::uint64_t rest = commas & range; rest != 0; rest &= rest - 1)
                mark(std::countr_zero(rest), depth);
        };
        std::uint64_t below = 0; // the bits up to and including the last bracket
        for (std::uint64_t rest = opens | closes; rest != 0; rest &= rest - 1) {
            const int i = std::countr_zero(rest);
            const std::uint64_t bit = std::uint64_t{1} << i;
            markCommas((bit - 1) & ~below);
            below = bit | (bit - 1);
            const std::int64_t around = (opens & bit) ? ++depth : depth--;
            if (around <= kListDepthMost)
                mark(i, around);
        }
        markCommas(~below);
    });
}

VEL_SCAN_CLONES StretchSum sumStretchNarrow(std::string_view text, std::size_t first, std::size_t last)
{
    return sumStretchWith<NarrowBlocks>(text, first, last);
}

VEL_SCAN_CLONES void markStretchNarrow(std::string_view text, std::size_t first, std::size_t last, bool inString,
                                       std::int64_t depth, std::vector<Mark>& marks)
{
    markStretchWith<NarrowBlocks>(text, first, last, inString, depth, marks);
}

#if VEL_WIDE_SCAN
[[VEL_WIDE_TARGET, gnu::flatten]] StretchSum sumStretchWide(std::string_view text, std::size_t first, std::size_t last)
{
    return sumStretchWith<WideBlocks>(text, first, last);
}

[[VEL_WIDE_TARGET, gnu::flatten]] void markStretchWide(std::string_view text, std::size_t first, std::size_t last, bool inString,
                                         std::int64_t depth, std::vector<Mark>& marks)
{
    markStretchWith<WideBlocks>(text, first, last, inString, depth, marks);
}
#endif

StretchSum sumStretch(std::string_view text, std::size_t first, std::size_t last)
{
#if VEL_WIDE_SCAN
    if (wideScan().load(std::memory_order_relaxed))
        return sumStretchWide(text, first, last);
#endif
    return sumStretchNarrow(text, first, last);
}

void markStretch(std::string_view text, std::size_t first, std::size_t last, bool inString, std::int64_t depth,
                 std::vector<Mark>& marks)
{
#if VEL_WIDE_SCAN
    if (wideScan().load(std::memory_order_relaxed))
        return markStretchWide(text, first, last, inString, depth, marks);
#endif
    markStretchNarrow(text, first, last, inString, depth, marks);
}

// One stretch of a long list: whole items, without the commas around them.
struct Piece {
    std::size_t list;
    std::size_t first;
    std::size_t last;
};

struct ListCut {
    std::size_t open;  // its '['
    std::size_t close; // its ']'
    std::int64_t depth;
    std::size_t firstPiece = 0;
    std::size_t pieceCount = 0;
};

struct Cutting {
    std::vector<ListCut> lists;
    std::vector<Piece> pieces;
};

// The long lists of the text and their pieces, or nothing when the scan finds no long lists, or finds the
// text malformed (the whole parse then says how).
} // namespace

// Stretches of a text scanned side by side, each marked right after it is summed, while it is still in
// cache, once the stretches before it are summed too. Stretches are claimed in order, so those are summed
// already or being summed: the wait is short and can never be for a stretch nobody scans.
struct ListScan::State {
    explicit State(std::vector<std::size_t> bounds)
        : bounds(std::move(bounds)), sums(stretches()), summed(new std::atomic<bool>[stretches()]), marks(stretches())
    {
        for (std::size_t t = 0; t < stretches(); ++t)
            summed[t].store(false, std::memory_order_relaxed);
    }

    std::size_t stretches() const noexcept { return bounds.empty() ? 0 : bounds.size() - 1; }

    void publish(std::size_t t)
    {
        summed[t].store(true, std::memory_order_release);
        summed[t].notify_all();
    }

    void scan(std::string_view text, std::size_t t)
    {
        // The text before is read then (see walkBlocks()): it is written once the stretch before is summed.
        if (t > 0 && bounds[t] < bounds[t + 1] && (text[bounds[t]] == '\\' || text[bounds[t]] == '"'))
            summed[t - 1].wait(false, std::memory_order_acquire);
        sums[t] = sumStretch(text, bounds[t], bounds[t + 1]);
        publish(t);
        bool in = false;
        std::int64_t depth = 0;
        for (std::size_t k = 0; k < t; ++k) {
            summed[k].wait(false, std::memory_order_acquire);
            depth += sums[k].deeper[in ? 1 : 0];
            in = in != sums[k].flips;
        }
        try {
            // Marked into a vector of its own: the others' lie on the same cache lines as marks[t], which
            // every push would otherwise take from the threads scanning beside this one.
            std::vector<Mark> found;
            markStretch(text, bounds[t], bounds[t + 1], in, depth, found);
            marks[t] = std::move(found);
        } catch (...) {
            dropped = true;
        }
    }

    void drop(std::size_t t)
    {
        dropped = true;
        publish(t);
    }

    std::vector<std::size_t> bounds;
    std::vector<StretchSum> sums;
    std::unique_ptr<std::atomic<bool>[]> summed;
    std::vector<std::vector<Mark>> marks;
    std::atomic<bool> dropped{false};
};

ListScan::ListScan(std::vector<std::size_t> bounds) : state_(std::make_unique<State>(std::move(bounds))) {}

ListScan::~ListScan() = default;

std::size_t ListScan::stretches() const noexcept { return state_->stretches(); }

void ListScan::scan(std::string_view text, std::size_t t) { state_->scan(text, t); }

void ListScan::drop(std::size_t t) { state_->drop(t); }

namespace {

// `given`: the text scanned already, or null.
std::optional<Cutting> cutLongLists(std::string_view text, const ListScan::State* given)
{
    const std::size_t n = text.size();
    std::optional<ListScan::State> own;
    if (!given || given->dropped || given->bounds.empty() || given->bounds.back() != n) {
        const std::size_t stretches = std::min<std::size_t>(32, n / (std::size_t{64} << 10) + 1);
        const std::size_t per = (n + stretches - 1) / stretches;
        std::vector<std::size_t> bounds(stretches + 1);
        for (std::size_t t = 0; t <= stretches; ++t)
            bounds[t] = std::min(n, t * per);
        own.emplace(std::move(bounds));
        detail::runParts(stretches, [&](std::size_t t) { own->scan(text, t); });
        if (own->dropped)
            return std::nullopt;
        given = &*own;
    }
    const std::vector<StretchSum>& sums = given->sums;
    const std::vector<std::vector<Mark>>& marks = given->marks;
    bool in = false;
    std::int64_t depth = 0;
    for (const StretchSum& sum : sums) {
        depth += sum.deeper[in ? 1 : 0];
        in = in != sum.flips;
    }
    if (in || depth != 0)
        return std::nullopt;

    // Pieces of about this size: enough of them to share out evenly, each parsed in small scratch.
    const std::size_t pieceBytes = std::clamp<std::size_t>(n / 32, std::size_t{32} << 10, std::size_t{256} << 10);
    // A list left in the rest is parsed on one thread while the pieces wait: any list longer than this is
    // parsed as pieces beside the others, even as a single piece.
    constexpr std::size_t kLongList = std::size_t{64} << 10;
    struct Open {
        char c;
        std::size_t at;
        std::int64_t depth;
        std::size_t listsBefore;
        // A list's cuts, made as its commas come: where its piece being gathered starts, and the commas
        // that end the pieces before.
        std::size_t pieceFrom;
        std::vector<std::size_t> cuts;
    };
    std::vector<Open> stack;
    Cutting cutting;
    std::size_t cutBytes = 0;
    for (const std::vector<Mark>& stretchMarks : marks) {
        for (const Mark& mark : stretchMarks) {
            if (mark.c == '{' || mark.c == '[') {
                stack.push_back({mark.c, mark.at, mark.depth, cutting.lists.size(), mark.at + 1, {}});
                continue;
            }
            if (stack.empty() || stack.back().depth != mark.depth)
                return std::nullopt;
            Open& open = stack.back();
            if (mark.c == ',') {
                if (open.c == '[' && mark.at - open.pieceFrom >= pieceBytes) {
                    open.cuts.push_back(mark.at);
                    open.pieceFrom = mark.at + 1;
                }
                continue;
            }
            if ((mark.c == '}') != (open.c == '{'))
                return std::nullopt;
            // A long list with no long list inside it.
            if (open.c == '[' && mark.at - open.at > kLongList && open.listsBefore == cutting.lists.size()) {
                ListCut list{open.at, mark.at, open.depth, cutting.pieces.size(), 0};
                std::size_t first = open.at + 1;
                for (const std::size_t comma : open.cuts) {
                    cutting.pieces.push_back({cutting.lists.size(), first, comma});
                    first = comma + 1;
                }
                cutting.pieces.push_back({cutting.lists.size(), first, mark.at});
                list.pieceCount = cutting.pieces.size() - list.firstPiece;
                cutting.lists.push_back(list);
                cutBytes += mark.at - open.at;
            }
            stack.pop_back();
        }
    }
    // Worth it only when the lists are most of the text.
    if (!stack.empty() || cutBytes < n / 2)
        return std::nullopt;
    return cutting;
}

// Stands for a list in the rest of the text: a string no text is expected to hold, made anew each run
// of the program and checked on use.
const std::string& listMarkerStem()
{
    static const std::string stem = [] {
        std::string text = "vel-list-";
        try {
            std::random_device random;
            for (int i = 0; i < 4; ++i)
                text += std::to_string(random());
        } catch (const std::exception&) {
            // No source of randomness: the time will do, the marker is checked on use anyway.
            text += std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        return text + ":";
    }();
    return stem;
}

struct PiecedLists {
    const Cutting& cutting;
    std::vector<bool> wanted;     // lists the rest converts (those skipped are only checked)
    std::vector<Array> pieceItems;
    std::vector<bool> taken;
    bool misread = false;
    // For each list, the entry of ParseOptions::readLists that reads it (kNoReader: it is converted).
    std::vector<std::size_t> reader;
    std::vector<std::any> pieceParts;
    std::vector<ReadList>* read = nullptr;
    static constexpr std::size_t kNoReader = ~std::size_t{0};

    std::optional<std::size_t> listOf(simdjson::dom::element item) const
    {
        std::string_view text;
        if (item.type() != simdjson::dom::element_type::STRING || item.get(text) || text.empty() || text[0] != '\0')
            return std::nullopt;
        text.remove_prefix(1);
        const std::string& stem = listMarkerStem();
        if (text.substr(0, stem.size()) != stem)
            return std::nullopt;
        text.remove_prefix(stem.size());
        std::size_t k = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), k);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return k;
    }
};

// Which lists the rest converts: the markers reached without passing a skipped member. Every marker is
// counted, skipped or not: a text holding a marker of its own makes one appear twice (or out of range),
// and is then parsed at once.
// `keys`: the member keys from the root object down to `e`, while no array lies on the way (a list read
// into records is named by them).
void findWantedLists(PiecedLists& lists, simdjson::dom::element e, std::size_t depth, std::uint32_t paths,
                     const ParseOptions& options, bool reached, std::vector<std::size_t>& seen,
                     std::vector<std::string_view>* keys)
{
    using simdjson::dom::element_type;
    if (e.type() == element_type::ARRAY) {
        simdjson::dom::array a = e.get_array().value_unsafe();
        if (a.size() == 1)
            if (const std::optional<std::size_t> k = lists.listOf(*a.begin())) {
                if (*k >= seen.size()) {
                    lists.misread = true;
                    return;
                }
                ++seen[*k];
                if (reached)
                    lists.wanted[*k] = true;
                for (std::size_t r = 0; reached && keys && r < options.readLists.size(); ++r)
                    if (options.readLists[r].path == *keys)
                        lists.reader[*k] = r;
                return;
            }
        for (simdjson::dom::element child : a)
            findWantedLists(lists, child, depth + 1, 0, options, reached, seen, nullptr);
    } else if (e.type() == element_type::OBJECT) {
        simdjson::dom::object o = e.get_object().value_unsafe();
        for (auto field : o) {
            const SkipStep step = reached ? skipStep(options.skipMembers, paths, depth, field.key) : SkipStep{};
            if (keys)
                keys->push_back(field.key);
            findWantedLists(lists, field.value, depth + 1, step.paths, options, reached && !step.skipped, seen, keys);
            if (keys)
                keys->pop_back();
        }
    }
}

// Lays out the items of a piece flat, one at a time, with the checks the conversion to values makes. The
// piece's tape is read word by word in one forward pass (its format is simdjson's documented tape): going
// through simdjson's elements costs a call per value and a second walk over every container to step past it.
class PieceItems final : public FlatItems {
public:
    // `doc`: the piece parsed as one array of one item or more.
    PieceItems(const simdjson::dom::document& doc, std::size_t depth, std::size_t maxDepth)
        : tape_(doc.tape.get()), strings_(doc.string_buf.get()), depth_(depth), maxDepth_(maxDepth)
    {
        open_.reserve(16);
        // The root word, then the array's own word holding the index past its end.
        if (kindAt(1) != '[') {
            failed_ = true;
            return;
        }
        const std::size_t end = static_cast<std::uint32_t>(tape_[1]) - 1;
        for (std::size_t at = 2; at < end; at = after(at))
            starts_.push_back(static_cast<std::uint32_t>(at));
    }

    std::size_t size() const noexcept override { return starts_.size(); }

    const FlatValue& at(std::size_t i) override
    {
        static const FlatValue none;
        if (failed_)
            return none;
        // Every value takes a word of the tape or more: the item's words are room enough for its values.
        const std::size_t words = after(starts_[i]) - starts_[i];
        if (flat_.size() < words)
            flat_.resize(std::max(words, 2 * flat_.size()));
        used_ = 0;
        if (!layOut(starts_[i])) {
            failed_ = true;
            return none;
        }
        return flat_[0];
    }

    // An item broke a rule the conversion checks: the piece is parsed as values instead.
    bool failed() const noexcept { return failed_; }

private:
    static constexpr std::uint64_t kPayload = (std::uint64_t{1} << 56) - 1;

    char kindAt(std::size_t at) const noexcept { return static_cast<char>(tape_[at] >> 56); }
    // The word after the value at `at` and all it holds.
    std::size_t after(std::size_t at) const noexcept
    {
        switch (kindAt(at)) {
        case '[':
        case '{': return static_cast<std::uint32_t>(tape_[at]);
        case 'l':
        case 'u':
        case 'd': return at + 2;
        default: return at + 1;
        }
    }
    std::string_view stringAt(std::size_t at) const noexcept
    {
        const std::uint8_t* text = strings_ + (tape_[at] & kPayload);
        std::uint32_t size = 0;
        std::memcpy(&size, text, sizeof size);
        return {reinterpret_cast<const char*>(text + sizeof size), size};
    }
    template <class T>
    T numberAfter(std::size_t at) const noexcept
    {
        T value;
        std::memcpy(&value, &tape_[at + 1], sizeof value);
        return value;
    }

    bool layOut(std::size_t at);

    // A container being laid out.
    struct Open {
        std::size_t at;
        std::size_t size;
        std::uint64_t keyBits;
        bool object;
    };

    const std::uint64_t* tape_;
    const std::uint8_t* strings_;
    std::vector<std::uint32_t> starts_;
    // The item laid out is flat_[0, used_).
    std::vector<FlatValue> flat_;
    std::size_t used_ = 0;
    std::vector<Open> open_;
    std::size_t depth_;
    std::size_t maxDepth_;
    bool failed_ = false;
};

} // namespace

struct FlatBuilder {
    // Every field is set one by one: assigning a fresh value went through a copy on the stack that the
    // processor could not forward, a stall per value.
    static FlatValue& add(FlatValue& v, std::string_view key, std::uint32_t keyHash, Type type)
    {
        v.key_ = key.data();
        v.keySize_ = static_cast<std::uint32_t>(key.size());
        v.keyHash_ = keyHash;
        v.type_ = type;
        v.shadowed_ = false;
        v.span_ = 1;
        v.cursor_ = 0;
        v.size_ = 0;
        v.keyBits_ = 0;
        v.int_ = 0;
        return v;
    }
    static std::uint32_t keyHash(std::string_view key) { return FlatValue::keyHash(key); }
    static std::uint64_t keyBits(std::uint32_t keyHash) { return FlatValue::keyBits(keyHash); }
    static void setBool(FlatValue& v, bool b) { v.bool_ = b; }
    static void setInt(FlatValue& v, std::int64_t i) { v.int_ = i; }
    static void setDouble(FlatValue& v, double d) { v.double_ = d; }
    static void setText(FlatValue& v, std::string_view text)
    {
        v.text_ = text.data();
        v.size_ = static_cast<std::uint32_t>(text.size());
    }
    // The container at `at` holds the values up to `end`.
    static void close(FlatValue* flat, std::size_t at, std::size_t end, std::size_t size, std::uint64_t keyBits)
    {
        FlatValue& v = flat[at];
        v.span_ = static_cast<std::uint32_t>(end - at);
        v.size_ = static_cast<std::uint32_t>(size);
        v.keyBits_ = keyBits;
    }
    // A repeated key takes the last value: the members of the object at `at` before `member` with its key
    // are passed over by lookups.
    static void shadowEarlier(FlatValue* flat, std::size_t at, std::size_t member, std::string_view key)
    {
        for (std::size_t i = at + 1; i < member; i += flat[i].span_)
            if (flat[i].key() == key)
                flat[i].shadowed_ = true;
    }
};

namespace {

bool PieceItems::layOut(std::size_t at)
{
    open_.clear();
    for (;;) {
        std::string_view key;
        std::uint32_t hash = 0;
        if (!open_.empty()) {
            Open& top = open_.back();
            const char kind = kindAt(at);
            if (kind == '}' || kind == ']') {
                FlatBuilder::close(flat_.data(), top.at, used_, top.size, top.keyBits);
                open_.pop_back();
                ++at;
                if (open_.empty())
                    return true;
                continue;
            }
            ++top.size;
            if (top.object) {
                // A member's key is a string word before its value.
                key = stringAt(at);
                ++at;
                hash = FlatBuilder::keyHash(key);
                const std::uint64_t bits = FlatBuilder::keyBits(hash);
                if ((top.keyBits & bits) == bits)
                    FlatBuilder::shadowEarlier(flat_.data(), top.at, used_, key);
                top.keyBits |= bits;
            }
        }
        // Spans are 32-bit: an item too big for them is left to the conversion.
        if (used_ >= 0xFFFFFFF0u)
            return false;
        FlatValue& value = flat_[used_++];
        switch (kindAt(at)) {
        case 'n': FlatBuilder::add(value, key, hash, Type::Null); ++at; break;
        case 't': FlatBuilder::setBool(FlatBuilder::add(value, key, hash, Type::Bool), true); ++at; break;
        case 'f': FlatBuilder::setBool(FlatBuilder::add(value, key, hash, Type::Bool), false); ++at; break;
        case 'l':
            FlatBuilder::setInt(FlatBuilder::add(value, key, hash, Type::Int), numberAfter<std::int64_t>(at));
            at += 2;
            break;
        // Integers beyond int64 are kept as the nearest double.
        case 'u':
            FlatBuilder::setDouble(FlatBuilder::add(value, key, hash, Type::Double),
                                   static_cast<double>(numberAfter<std::uint64_t>(at)));
            at += 2;
            break;
        case 'd':
            FlatBuilder::setDouble(FlatBuilder::add(value, key, hash, Type::Double), numberAfter<double>(at));
            at += 2;
            break;
        case '"': FlatBuilder::setText(FlatBuilder::add(value, key, hash, Type::String), stringAt(at)); ++at; break;
        case '[':
        case '{': {
            if (depth_ + open_.size() >= maxDepth_)
                return false;
            const bool object = kindAt(at) == '{';
            open_.push_back({used_ - 1, 0, 0, object});
            FlatBuilder::add(value, key, hash, object ? Type::Object : Type::Array);
            ++at;
            continue;
        }
        default: return false;
        }
        if (open_.empty())
            return true;
    }
}

// Parses `[piece]` in scratch of its own; false when it is not a list of one item or more.
bool parsePiece(std::string_view piece, std::size_t simdDepth, simdjson::dom::parser& parser, std::string& buffer,
                simdjson::dom::array& items)
{
    buffer.clear();
    buffer.reserve(piece.size() + 2 + simdjson::SIMDJSON_PADDING);
    buffer += '[';
    buffer += piece;
    buffer += ']';
    if (parser.max_depth() != simdDepth || parser.capacity() < buffer.size()) {
        // Room to spare: the same parser goes on to the next piece, which may be a little longer.
        if (parser.allocate(std::max<std::size_t>(buffer.size() + buffer.size() / 4, 4096), simdDepth))
            return false;
    }
    simdjson::dom::element root;
    if (parseInto(parser, buffer, root, true) || root.get_array().get(items))
        return false;
    return items.size() > 0;
}

class NotPieced : public std::exception {};

std::optional<Value> parseInPieces(std::string_view text, const ParseOptions& options, std::vector<ReadList>* read,
                                  const ListScan::State* scan)
{
    std::optional<Cutting> cutting = cutLongLists(text, scan);
    if (!cutting)
        return std::nullopt;
    const std::size_t simdDepth = options.maxDepth + 2;

    std::string rest;
    std::size_t at = 0;
    for (std::size_t k = 0; k < cutting->lists.size(); ++k) {
        const ListCut& list = cutting->lists[k];
        rest.append(text.substr(at, list.open + 1 - at));
        rest += "\"\\u0000" + listMarkerStem() + std::to_string(k) + "\"";
        at = list.close;
    }
    rest.append(text.substr(at));
    simdjson::dom::parser restParser;
    if (restParser.allocate(std::max<std::size_t>(rest.size(), 4096), simdDepth))
        return std::nullopt;
    simdjson::dom::element root;
    if (parseInto(restParser, rest, root))
        return std::nullopt;

    PiecedLists lists{*cutting,
                      std::vector<bool>(cutting->lists.size()),
                      std::vector<Array>(cutting->pieces.size()),
                      std::vector<bool>(cutting->lists.size()),
                      false,
                      std::vector<std::size_t>(cutting->lists.size(), PiecedLists::kNoReader),
                      std::vector<std::any>(read ? cutting->pieces.size() : 0),
                      read};
    std::vector<std::size_t> seen(cutting->lists.size());
    std::vector<std::string_view> keys;
    findWantedLists(lists, root, 0, skipBits(options), options, true, seen, read ? &keys : nullptr);
    if (lists.misread || std::any_of(seen.begin(), seen.end(), [](std::size_t n) { return n != 1; }))
        return std::nullopt;

    // A parser's scratch is faulted in anew whenever it is allocated: a piece takes one an earlier piece
    // is done with, so there are only as many as pieces ever ran at once, freed when this parse ends.
    struct PieceScratch {
        simdjson::dom::parser parser;
        std::string buffer;
    };
    std::mutex scratchMutex;
    std::vector<std::unique_ptr<PieceScratch>> idleScratch;
    // Giving one back then never allocates.
    idleScratch.reserve(cutting->pieces.size());
    std::atomic<bool> failed{false};
    detail::runPartsOnAnyThread(cutting->pieces.size(), [&](std::size_t p) {
        if (failed)
            return;
        std::unique_ptr<PieceScratch> scratch;
        {
            std::lock_guard lock(scratchMutex);
            if (!idleScratch.empty()) {
                scratch = std::move(idleScratch.back());
                idleScratch.pop_back();
            }
        }
        if (!scratch)
            scratch = std::make_unique<PieceScratch>();
        struct GiveBack {
            std::unique_ptr<PieceScratch>& scratch;
            std::mutex& mutex;
            std::vector<std::unique_ptr<PieceScratch>>& idle;
            ~GiveBack()
            {
                std::lock_guard lock(mutex);
                idle.push_back(std::move(scratch));
            }
        } giveBack{scratch, scratchMutex, idleScratch};
        const Piece& piece = cutting->pieces[p];
        const ListCut& list = cutting->lists[piece.list];
        simdjson::dom::array items;
        if (!parsePiece(text.substr(piece.first, piece.last - piece.first), simdDepth, scratch->parser, scratch->buffer,
                        items)) {
            failed = true;
            return;
        }
        if (!lists.wanted[piece.list])
            return;
        if (const std::size_t reader = lists.reader[piece.list]; reader != PiecedLists::kNoReader) {
            PieceItems flat(scratch->parser.doc, static_cast<std::size_t>(list.depth), options.maxDepth);
            lists.pieceParts[p] = options.readLists[reader].read(flat);
            if (flat.failed())
                failed = true;
            return;
        }
        detail::NodeArena arena(piece.last - piece.first);
        Converter converter{options.maxDepth, arena, options.skipMembers, text.size(), false, nullptr, {}};
        Array& out = lists.pieceItems[p];
        out.reserve(items.size());
        try {
            for (simdjson::dom::element item : items)
                out.emplace_back(converter.convert(item, static_cast<std::size_t>(list.depth)));
        } catch (const ParseError&) {
            failed = true;
        }
    });
    if (failed)
        return std::nullopt;
    detail::NodeArena arena(rest.size());
    try {
        Value value = Converter{options.maxDepth, arena, options.skipMembers, text.size(), true, &lists, {}}.convert(
            root, 0, skipBits(options));
        if (lists.misread || lists.taken != lists.wanted)
            return std::nullopt;
        return value;
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

std::optional<Value> Converter::takeList(simdjson::dom::element item)
{
    const std::optional<std::size_t> k = lists->listOf(item);
    if (!k)
        return std::nullopt;
    if (*k >= lists->wanted.size() || !lists->wanted[*k] || lists->taken[*k]) {
        lists->misread = true;
        return Value();
    }
    lists->taken[*k] = true;
    const ListCut& list = lists->cutting.lists[*k];
    if (const std::size_t reader = lists->reader[*k]; reader != PiecedLists::kNoReader) {
        ReadList& read = lists->read->emplace_back();
        read.reader = reader;
        read.placeholder = Value(Array{});
        for (std::size_t p = list.firstPiece; p < list.firstPiece + list.pieceCount; ++p)
            read.parts.push_back(std::move(lists->pieceParts[p]));
        return read.placeholder;
    }
    std::size_t count = 0;
    for (std::size_t p = list.firstPiece; p < list.firstPiece + list.pieceCount; ++p)
        count += lists->pieceItems[p].size();
    Array items;
    items.reserve(count);
    for (std::size_t p = list.firstPiece; p < list.firstPiece + list.pieceCount; ++p)
        for (Value& item : lists->pieceItems[p])
            items.push_back(std::move(item));
    return arena.array(std::move(items));
}

// `owned`: the caller's text, let go once simdjson has read it (its document keeps copies of the strings).
Value parseAtOnce(std::string_view text, std::string* owned, const ParseOptions& options)
{
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser& parser = text.size() <= kKeptScratchText ? keptParser() : own.emplace();
    // Our own depth check reports the limit; simdjson's only guards its stack.
    const std::size_t simdDepth = options.maxDepth + 2;
    if (parser.max_depth() != simdDepth) {
        if (auto err = parser.allocate(std::max<std::size_t>(text.size(), 4096), simdDepth))
            throw ParseError(std::string("Invalid JSON: ") + simdjson::error_message(err));
    }
    const bool padded = owned && owned->capacity() - owned->size() >= simdjson::SIMDJSON_PADDING;
    simdjson::dom::element root;
    auto err = parseInto(parser, text, root, padded);
    std::string widened;
    if (err == simdjson::NUMBER_ERROR) {
        widened = widenBigIntegers(text);
        if (widened.size() != text.size())
            err = parseInto(parser, widened, root);
    }
    if (err) {
        if (err == simdjson::DEPTH_ERROR)
            throw ParseError("JSON nesting is deeper than " + std::to_string(options.maxDepth));
        throw ParseError(std::string("Invalid JSON: ") + simdjson::error_message(err));
    }
    if (options.skipMembers.size() > 32)
        throw std::invalid_argument("json::parse: more than 32 member paths to skip");
    const std::uint32_t paths = skipBits(options);
    const std::size_t textSize = text.size();
    widened = std::string();
    if (owned)
        *owned = std::string();
    detail::NodeArena arena(textSize);
    return Converter{options.maxDepth, arena, options.skipMembers, textSize, true, nullptr, {}}.convert(root, 0, paths);
}

Value parseText(std::string_view text, std::string* owned, const ParseOptions& options,
                std::vector<ReadList>* read = nullptr, const ListScan* scan = nullptr)
{
    if (text.size() >= kPiecesFrom && options.skipMembers.size() <= 32) {
        const std::size_t readBefore = read ? read->size() : 0;
        std::optional<Value> value = parseInPieces(text, options, read, scan ? scan->state() : nullptr);
        if (read && !value)
            read->resize(readBefore);
        if (value) {
            if (owned)
                *owned = std::string();
            return std::move(*value);
        }
    }
    return parseAtOnce(text, owned, options);
}

} // namespace

Value detail::parseWhole(std::string_view text, const ParseOptions& options) { return parseAtOnce(text, nullptr, options); }

bool detail::useWideScan(bool wide)
{
#if VEL_WIDE_SCAN
    static const bool supported = wideScan().load();
    return wideScan().exchange(wide && supported);
#else
    (void)wide;
    return false;
#endif
}

Value parse(std::string_view text, const ParseOptions& options) { return parseText(text, nullptr, options); }

Value parse(std::string_view text, const ParseOptions& options, std::vector<ReadList>& read, const ListScan* scan)
{
    return parseText(text, nullptr, options, &read, scan);
}

Value parseOwned(std::string&& text, const ParseOptions& options)
{
    std::string taken = std::move(text);
    return parseText(taken, &taken, options);
}

Value parseOwned(std::string&& text, const ParseOptions& options, std::vector<ReadList>& read)
{
    std::string taken = std::move(text);
    return parseText(taken, &taken, options, &read);
}

} // namespace vel::json
