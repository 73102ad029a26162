/*
 * Answers repeated script runs from a cache bounded by bytes and calls the inner runner only on a
 * miss. Each call copies its inputs into a Key and hashes it once; the index then finds an equal
 * key by pointer. A hit moves its entry to the front of the list, while a miss runs the script,
 * stores the result at the front and drops entries from the back until the total fits. The index
 * points at keys inside the list's nodes, so an entry has to leave the index before it leaves the
 * list.
 */
#include "scripting/memoizing_script_runner.h"

#include "models/fonts/custom_font_registry.h"
#include "scripting/lua_engine.h"
#include "scripting/lua_host_value.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace vel {

namespace {

// What a script sees of a line and of a custom font.
struct LineSeen {
    std::int64_t id;
    std::string name;
    std::uint32_t argb;
    LineStyle style;
    double width;
    double padding;
};

struct FontSeen {
    std::string id;
    std::string name;
};

// The seed's own shifted bits take part, so the same values mixed in another order generally give
// another hash.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

// Comparing bits lets a NaN match the same NaN; with == on doubles, a key holding one would never
// be found again.
std::uint64_t bitsOf(double value) { return std::bit_cast<std::uint64_t>(value); }

// Exact: a colour and an integer of the same number reach a script differently, as do 0.0 and -0.0.
bool sameValue(const ParamValue& a, const ParamValue& b)
{
    // Also makes the std::get<double>(b) below valid, since both sides then hold the same
    // alternative.
    if (a.index() != b.index())
        return false;
    if (const auto* x = std::get_if<double>(&a))
        return bitsOf(*x) == bitsOf(std::get<double>(b));
    return a == b;
}

// Has to agree with sameValue: values equal there must hash alike here. Starting from the
// alternative's index separates a colour from an integer with the same number, and doubles go by
// their bits in both.
std::size_t hashOf(const ParamValue& value)
{
    std::size_t h = value.index();
    std::visit(
        [&h](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                mix(h, 0);
            else if constexpr (std::is_same_v<T, double>)
                mix(h, std::hash<std::uint64_t>{}(bitsOf(v)));
            else if constexpr (std::is_same_v<T, Color>)
                mix(h, v.argb);
            else
                mix(h, std::hash<T>{}(v));
        },
        value);
    return h;
}

// An estimate of what a result holds, charged against the capacity. A new field with storage of
// its own should be counted here, or the cache will hold more than it reports.
std::size_t resultBytes(const LuaRunResult& result)
{
    if (const auto* failure = std::get_if<LuaRunFailure>(&result))
        return failure->message.size();
    const auto& success = std::get<LuaRunSuccess>(result);
    std::size_t bytes = 0;
    for (const ParamField& field : success.params) {
        bytes += sizeof(ParamField) + field.name.size() + field.section.value_or("").size();
        if (const auto* select = std::get_if<SelectParamType>(&field.type))
            for (const std::string& option : select->options)
                bytes += sizeof(std::string) + option.size();
    }
    for (const GeneratedCanvasObject& object : success.objects) {
        bytes += sizeof(GeneratedCanvasObject) + object.kind.size() + hostValueCharge(object.fields);
        for (const std::string& key : object.nonFiniteFields)
            bytes += sizeof(std::string) + key.size();
    }
    return bytes;
}

} // namespace

// Owns copies of everything, so a stored key stays valid after the caller's lines, fonts and
// source change or go away. An input that can alter a run must appear here and in both computeHash
// and operator==, otherwise a stale result is returned.
struct MemoizingPrefabScriptRunner::Key {
    std::string source;
    std::uint64_t width, height, anchorX, anchorY; // bits
    ParamValues values;
    std::vector<LineSeen> lines;
    std::vector<FontSeen> fonts;
    int fontRevision;
    // Filled from computeHash once the other fields are complete; operator== and KeyHash read it
    // without recomputing.
    std::size_t hash = 0;

    std::size_t computeHash() const
    {
        std::size_t h = std::hash<std::string>{}(source);
        for (const std::uint64_t bits : {width, height, anchorX, anchorY})
            mix(h, std::hash<std::uint64_t>{}(bits));
        for (const auto& [name, value] : values) {
            mix(h, std::hash<std::string>{}(name));
            mix(h, hashOf(value));
        }
        for (const LineSeen& line : lines) {
            mix(h, std::hash<std::int64_t>{}(line.id));
            mix(h, std::hash<std::string>{}(line.name));
            mix(h, line.argb);
            // The shift keeps equal width and padding from cancelling out: with bit patterns 5 and
            // 5, a plain XOR gives 0, but 5 ^ 10 gives 15.
            mix(h, bitsOf(line.width) ^ (bitsOf(line.padding) << 1) ^ static_cast<std::size_t>(line.style));
        }
        for (const FontSeen& font : fonts) {
            mix(h, std::hash<std::string>{}(font.id));
            mix(h, std::hash<std::string>{}(font.name));
        }
        mix(h, static_cast<std::size_t>(fontRevision));
        return h;
    }

    bool operator==(const Key& o) const
    {
        // The stored hash rejects most different keys before any text is compared. The size checks
        // also keep the pairwise loops below from running past the end of the other key's
        // containers.
        if (hash != o.hash || source != o.source || width != o.width || height != o.height || anchorX != o.anchorX
            || anchorY != o.anchorY || fontRevision != o.fontRevision || values.size() != o.values.size()
            || lines.size() != o.lines.size() || fonts.size() != o.fonts.size())
            return false;
        for (auto a = values.begin(), b = o.values.begin(); a != values.end(); ++a, ++b)
            if (a->first != b->first || !sameValue(a->second, b->second))
                return false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LineSeen& a = lines[i];
            const LineSeen& b = o.lines[i];
            if (a.id != b.id || a.name != b.name || a.argb != b.argb || a.style != b.style
                || bitsOf(a.width) != bitsOf(b.width) || bitsOf(a.padding) != bitsOf(b.padding))
                return false;
        }
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i].id != o.fonts[i].id || fonts[i].name != o.fonts[i].name)
                return false;
        return true;
    }

    std::size_t bytes() const
    {
        std::size_t total = sizeof(Key) + source.size();
        for (const auto& [name, value] : values) {
            // A flat 64 per value plus its text: a value named "gap" holding the string "wide"
            // counts 64 + 3 + 4 = 71.
            total += 64 + name.size();
            if (const auto* text = std::get_if<std::string>(&value))
                total += text->size();
        }
        for (const LineSeen& line : lines)
            total += sizeof(LineSeen) + line.name.size();
        for (const FontSeen& font : fonts)
            total += sizeof(FontSeen) + font.id.size() + font.name.size();
        return total;
    }
};

struct MemoizingPrefabScriptRunner::Entry {
    Key key;
    LuaRunResult result;
    // Fixed at insertion, so eviction subtracts exactly what was added to bytes_.
    std::size_t bytes = 0;
};

std::size_t MemoizingPrefabScriptRunner::KeyHash::operator()(const Key* key) const { return key->hash; }

// Compares what the pointers refer to, so a key on the stack can find its equal in the list.
bool MemoizingPrefabScriptRunner::KeyEqual::operator()(const Key* a, const Key* b) const { return *a == *b; }

// `inner` is kept by reference and must outlive this object. An empty `fontRevision` is allowed
// and counts as revision 0.
MemoizingPrefabScriptRunner::MemoizingPrefabScriptRunner(PrefabScriptRunner& inner, std::function<int()> fontRevision,
                                                         std::size_t capacityBytes)
    : inner_(inner), fontRevision_(std::move(fontRevision)), capacity_(capacityBytes)
{
}

// Defined here because the header only declares Entry, and destroying the list needs the complete
// type.
MemoizingPrefabScriptRunner::~MemoizingPrefabScriptRunner() = default;

void MemoizingPrefabScriptRunner::clear()
{
    // The index goes first, as its keys point into the list.
    index_.clear();
    lru_.clear();
    bytes_ = 0;
}

LuaRunResult MemoizingPrefabScriptRunner::runPrefabScript(const std::vector<CustomFontPtr>& customFonts,
                                                          const std::vector<MetroLinePtr>& lines, SizeF size,
                                                          const std::string& source, double anchorX, double anchorY,
                                                          const ParamValues& paramValues)
{
    Key key{source, bitsOf(size.width), bitsOf(size.height), bitsOf(anchorX), bitsOf(anchorY), paramValues, {}, {},
            fontRevision_ ? fontRevision_() : 0};
    key.lines.reserve(lines.size());
    // Null pointers add nothing to the key, so {A, null} and {A} share one result. The order of
    // lines does count.
    for (const MetroLinePtr& line : lines)
        if (line)
            key.lines.push_back({line->id, line->name, line->color.argb, line->style, line->width, line->padding});
    key.fonts.reserve(customFonts.size());
    for (const CustomFontPtr& font : customFonts)
        if (font)
            key.fonts.push_back({font->id, font->name});
    // Only now are all fields in place; anything added to the key later would be missing from its
    // hash.
    key.hash = key.computeHash();

    if (const auto found = index_.find(&key); found != index_.end()) {
        // Splicing relinks the node without copying it, so the iterator and key pointer in the
        // index stay valid.
        lru_.splice(lru_.begin(), lru_, found->second);
        return found->second->result;
    }

    LuaRunResult result = inner_.runPrefabScript(customFonts, lines, size, source, anchorX, anchorY, paramValues);
    const std::size_t bytes = sizeof(Entry) + key.bytes() + resultBytes(result);
    // Storing a result larger than the whole capacity would push out every other entry and then
    // itself.
    if (bytes > capacity_)
        return result;
    lru_.push_front(Entry{std::move(key), result, bytes});
    // Takes the address of the key inside the list node; the local key has been moved from and
    // ends with this call.
    index_.emplace(&lru_.front().key, lru_.begin());
    bytes_ += bytes;
    // With a capacity of 100, 80 held and 40 added make 120; dropping an oldest entry of 30 leaves
    // 90 and stops. The new entry survives, since it fits the capacity by itself.
    while (bytes_ > capacity_ && !lru_.empty()) {
        Entry& oldest = lru_.back();
        bytes_ -= oldest.bytes;
        // Erasing reads the key through its pointer, so it must happen while the node still
        // exists.
        index_.erase(&oldest.key);
        lru_.pop_back();
    }
    return result;
}

PrefabScriptRunner& programPrefabScriptRunner()
{
    // Built on the first call and shared by all callers, with the default capacity. The lambda
    // asks the registry again on each run, so a font change leads to new keys, and results under
    // the old revision age out of the list.
    static MemoizingPrefabScriptRunner runner(luaPrefabScriptRunner(),
                                              [] { return CustomFontRegistry::instance().fontRevision(); });
    return runner;
}

} // namespace vel
