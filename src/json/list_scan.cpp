// The quick scan that finds where a big text's long lists may be cut (the parse in pieces of parse.cpp
// proves the cuts), 64 bytes at a time with the widest vectors the processor has.

#include "json/parse.h"

#include "json/parse_internal.h"
#include "json/parse_whole.h"
#include "json/slices.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vel::json {

namespace {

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

std::optional<detail::Cutting> detail::cutLongLists(std::string_view text, const ListScan::State* given)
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

} // namespace vel::json
