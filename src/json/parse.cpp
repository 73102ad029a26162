#include "json/parse.h"

#include "json/node_arena.h"
#include "json/parse_internal.h"
#include "json/parse_whole.h"
#include "json/slices.h"

#include <simdjson.h>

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

using detail::Cutting;
using detail::cutLongLists;
using detail::ListCut;
using detail::Piece;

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
        static const FlatValue none{};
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
