#include "json/parse.h"

#include "json/node_arena.h"
#include "json/slices.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <optional>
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

struct Converter {
    std::size_t maxDepth;
    detail::NodeArena& arena;
    const std::vector<std::vector<std::string_view>>& skip;
    std::size_t textSize;
    bool mayUseThreads;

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
            Converter slice{maxDepth, sliceArena, skip, textSize, false};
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
        std::vector<Member> members;
        members.reserve(o.size());
        std::uint64_t seen = 0;
        std::unordered_map<std::string_view, std::size_t> positions;
        for (auto field : o) {
            std::uint32_t childPaths = 0;
            bool skipped = false;
            for (std::uint32_t rest = paths; rest != 0; rest &= rest - 1) {
                const std::vector<std::string_view>& path = skip[static_cast<std::size_t>(std::countr_zero(rest))];
                if (path[depth] != field.key)
                    continue;
                if (path.size() == depth + 1)
                    skipped = true;
                else
                    childPaths |= rest & -rest;
            }
            if (skipped)
                continue;
            Value value = convert(field.value, depth + 1, childPaths);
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
        return arena.object(std::move(members));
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

// `owned`: the caller's text, let go once simdjson has read it (its document keeps copies of the strings).
Value parseText(std::string_view text, std::string* owned, const ParseOptions& options)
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
    std::uint32_t paths = 0;
    for (std::size_t i = 0; i < options.skipMembers.size(); ++i) {
        if (!options.skipMembers[i].empty())
            paths |= std::uint32_t{1} << i;
    }
    const std::size_t textSize = text.size();
    widened = std::string();
    if (owned)
        *owned = std::string();
    detail::NodeArena arena(textSize);
    return Converter{options.maxDepth, arena, options.skipMembers, textSize, true}.convert(root, 0, paths);
}

} // namespace

Value parse(std::string_view text, const ParseOptions& options) { return parseText(text, nullptr, options); }

Value parseOwned(std::string&& text, const ParseOptions& options)
{
    std::string taken = std::move(text);
    return parseText(taken, &taken, options);
}

} // namespace vel::json
