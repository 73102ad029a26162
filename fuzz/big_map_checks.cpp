// Big map files: the input drives a generator that grows the sample map to thousands of records (text of a
// few megabytes, gzip of several members), then damages it. Such a text is inflated side by side and
// parsed in pieces; it must read as the same map, or fail with the same error, as when inflated in one
// stream and parsed whole.

#include "fuzz_checks.h"
#include "sample_map.h"

#include "core/gzip.h"
#include "core/utf8.h"
#include "json/parse.h"
#include "json/parse_whole.h"
#include "json/write.h"
#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/functions/geometry.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <typeinfo>

namespace vel::fuzz {

namespace {

// The input, read as the generator's choices; bytes past its end read as zero.
class Choices {
public:
    explicit Choices(std::string_view input) : input_(input) {}
    std::uint8_t at(std::size_t i) const { return i < input_.size() ? static_cast<std::uint8_t>(input_[i]) : 0; }
    std::uint32_t u32(std::size_t i) const
    {
        return at(i) | std::uint32_t{at(i + 1)} << 8 | std::uint32_t{at(i + 2)} << 16 | std::uint32_t{at(i + 3)} << 24;
    }
    std::string_view from(std::size_t i) const { return i < input_.size() ? input_.substr(i) : std::string_view(); }

private:
    std::string_view input_;
};

// Layout: flags, size, damage count, then the damages (five bytes each), then the bytes each copy of the
// sample map is varied by, in turn.
constexpr std::size_t kHeader = 3;
constexpr std::size_t kDamageBytes = 5;
constexpr std::size_t kMostDamages = 8;
constexpr std::uint8_t kGzip = 1;
constexpr std::uint8_t kFastest = 2;      // gzip level 1 rather than 6
constexpr std::uint8_t kDamageGzip = 4;   // damages hit the gzip bytes rather than the text
constexpr std::uint8_t kNoViewport = 8;

// Station names that make the writer escape and the parser unescape: quotes, controls, long characters.
constexpr std::string_view kNameBits[] = {"Gare", " ", "\"", "\\", "\n", "\x01", "\xC3\xA9", "\xE2\x86\x92",
                                          "\xF0\x9F\x9A\x87", "/", "\t", "Nord", "{", "]", ",", "0"};

SegmentFields fields(std::string id, Point start, Point end, std::int64_t line, std::int64_t z)
{
    SegmentFields f;
    f.id = std::move(id);
    f.start = start;
    f.end = end;
    f.lineId = line;
    f.zIndex = z;
    f.entryTangent = f.exitTangent = unitChord(start, end);
    return f;
}

// The sample map with `copies` more copies of its lines and stations laid out on a grid, each varied by
// one byte of `vary`.
MapDocumentParts grownMap(std::size_t copies, std::string_view vary)
{
    MapDocumentParts parts = sampleMap();
    parts.segments.reserve(parts.segments.size() + 4 * copies);
    parts.stations.reserve(parts.stations.size() + 3 * copies);
    for (std::size_t k = 0; k < copies; ++k) {
        const std::uint8_t v = vary.empty() ? 0 : static_cast<std::uint8_t>(vary[k % vary.size()]);
        // Jitter gives coordinates of many digits.
        const double jitter = (v >> 5) / 7.0;
        const Point o{static_cast<double>(k % 64) * 300 + jitter, static_cast<double>(k / 64) * 200};
        const std::string n = std::to_string(k);
        const Point a = o, b = o + Point{100, 0}, c = o + Point{150, 50}, d = o + Point{220, 90};
        const std::int64_t line = v & 1;
        if (v & 2)
            parts.segments.push_back(std::make_shared<StraightSegment>(fields("s" + n + "a", a, b, line, v & 3)));
        else
            parts.segments.push_back(std::make_shared<ArcSegment>(fields("s" + n + "a", a, b, line, 0),
                                                                  o + Point{50, -50}, 70.71067811865476));
        parts.segments.push_back(std::make_shared<ArcSegment>(fields("s" + n + "b", b, c, 0, 1), o + Point{100, 50}, 50.0));
        parts.segments.push_back(std::make_shared<StraightSegment>(fields("s" + n + "c", b, b + Point{0, -80}, 1, 0)));
        parts.segments.push_back(std::make_shared<BiarcSegment>(fields("s" + n + "d", c, d, 1, 2)));
        for (const Point at : {a, b, c}) {
            auto s = std::make_shared<StationData>();
            s->id = "st" + n + "_" + std::to_string(parts.stations.size());
            s->position = at;
            s->nodeId = nodeIdForOffset(at);
            s->name = s->id;
            for (int bit = 0; bit < 4; ++bit)
                s->name += kNameBits[(v >> bit) & 15];
            s->title = s->name;
            s->lineIds = (v & 4) ? std::vector<std::int64_t>{0, 1} : std::vector<std::int64_t>{line};
            s->labelAngle = 45.0 * (v & 7);
            parts.stations.push_back(std::move(s));
        }
        if (v & 8)
            parts.hiddenSegmentIds.insert("s" + n + "c");
        if (v & 16)
            parts.stationParentOf.set(parts.stations.back()->id, std::optional<std::string>("collection_1"));
        if (k % 97 == 0) {
            auto box = std::make_shared<DecoratedBoxObjectData>();
            box->id = "box" + n;
            box->position = o + Point{40, 60};
            box->width = 80;
            box->height = 30;
            parts.canvasObjects.push_back(std::move(box));
        }
    }
    return parts;
}

// The map text the generator makes for the input, before any damage. A map file's text is written whole,
// with the lists a file derives.
std::string generatedText(const Choices& choices, std::size_t damages)
{
    const std::uint8_t flags = choices.at(0);
    // From about 1.2 MiB (past where a text is parsed in pieces) to about 2.5 MiB.
    const std::size_t copies = 480 + std::size_t{choices.at(1)} * 2;
    const std::string_view vary = choices.from(kHeader + damages * kDamageBytes);
    MapEnvelopeExtras extras{.mapDocId = "map_big"};
    if (!(flags & kNoViewport)) {
        extras.viewportX = -static_cast<double>(vary.size()) * 0.25;
        extras.viewportY = 12.5;
        extras.viewportScale = 0.5;
    }
    const MapDocumentParts parts = grownMap(copies, vary);
    return json::write(MapSerialisation::withDerivedLists(MapSerialisation::toJson(parts, extras)));
}

// Flips the byte at each chosen position by the chosen bits; no bits removes the byte.
void damage(std::string& bytes, const Choices& choices, std::size_t damages)
{
    for (std::size_t i = 0; i < damages && !bytes.empty(); ++i) {
        const std::size_t at = kHeader + i * kDamageBytes;
        const std::size_t pos = static_cast<std::size_t>(std::uint64_t{choices.u32(at)} * bytes.size() >> 32);
        const std::uint8_t bits = choices.at(at + 4);
        if (bits == 0)
            bytes.erase(pos, 1);
        else
            bytes[pos] = static_cast<char>(static_cast<std::uint8_t>(bytes[pos]) ^ bits);
    }
}

// Growing a map, writing and compressing it cost more than reading it: the last text, and the last text
// compressed, are kept for the next input, which often differs only in its damages.
struct Generated {
    std::string key;
    std::string text;
    std::string gzip;
    int gzipLevel = 0;
};

Generated& generated(const Choices& choices, std::size_t damages)
{
    static Generated last;
    std::string key;
    key.push_back(static_cast<char>(choices.at(0) & kNoViewport));
    key.push_back(static_cast<char>(choices.at(1)));
    key += choices.from(kHeader + damages * kDamageBytes);
    if (last.text.empty() || key != last.key) {
        last.text = generatedText(choices, damages);
        last.key = std::move(key);
        last.gzip.clear();
    }
    return last;
}

// Inflating in one zlib stream, member after member, as the slow path of the program does.
std::optional<std::string> inflateOneStream(std::string_view gz)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return std::nullopt;
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    char buffer[1 << 16];
    bool good = false;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - zs.avail_out);
        if (out.size() > kDefaultMaxInflatedBytes)
            break;
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                good = true;
                break;
            }
            if (!hasGzipMagic(std::string_view(reinterpret_cast<const char*>(zs.next_in), zs.avail_in)))
                break;
            inflateReset(&zs);
            continue;
        }
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && zs.avail_out == 0))
            break;
    }
    inflateEnd(&zs);
    return good ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

// What a reading ended in: the map (as the writer writes it) or the error.
struct Outcome {
    std::optional<json::Value> map;
    std::string error;
};

std::string errorOf(const std::exception& error) { return std::string(typeid(error).name()) + ": " + error.what(); }

json::Value written(const MapSerialisationData& data)
{
    // The id is left out: a file without one gets a fresh one each reading.
    MapEnvelopeExtras extras{.history = data.history, .viewportX = data.viewportX, .viewportY = data.viewportY,
                             .viewportScale = data.viewportScale};
    return MapSerialisation::toJson(data, extras);
}

// As a map file is opened: inflated side by side and scanned meanwhile, parsed in pieces, lists read into
// records as they are parsed.
Outcome readFast(const InflatedText& text)
{
    Outcome outcome;
    try {
        outcome.map = written(MapSerialisation::fromText(text.view(), text.listScan()));
    } catch (const std::exception& error) {
        outcome.error = errorOf(error);
    }
    return outcome;
}

// The same text parsed whole (the members a reading skips skipped too) and read value by value.
Outcome readPlain(std::string_view text)
{
    Outcome outcome;
    try {
        json::ParseOptions options;
        options.skipMembers = {{"document", "segments"}, {"document", "nodes"}};
        outcome.map = written(MapSerialisation::fromJson(json::detail::parseWhole(text, options)));
    } catch (const std::exception& error) {
        outcome.error = errorOf(error);
    }
    return outcome;
}

} // namespace

void checkBigMap(std::string_view input)
{
    const Choices choices(input);
    const std::uint8_t flags = choices.at(0);
    const std::size_t damages = std::min<std::size_t>(choices.at(2), kMostDamages);

    Generated& made = generated(choices, damages);
    const int level = (flags & kFastest) ? 1 : 6;
    std::string bytes;
    if (!(flags & kGzip)) {
        bytes = made.text;
        damage(bytes, choices, damages);
    } else if (!(flags & kDamageGzip)) {
        std::string damaged = made.text;
        damage(damaged, choices, damages);
        bytes = gzipCompress(damaged, level);
    } else {
        if (made.gzip.empty() || made.gzipLevel != level) {
            made.gzip = gzipCompress(made.text, level);
            made.gzipLevel = level;
        }
        bytes = made.gzip;
        damage(bytes, choices, damages);
    }

    // Decoding: side by side, or in one stream; either both refuse or both give the same text.
    std::optional<InflatedText> fast;
    try {
        fast = SaveFileCodec::decodeToJsonText(bytes);
    } catch (const GzipError&) {
    } catch (const SaveFileCodecError&) {
    }
    std::optional<std::string> plain = hasGzipMagic(bytes) ? inflateOneStream(bytes) : std::string(bytes);
    if (plain && !isValidUtf8(*plain))
        plain.reset();
    require(fast.has_value() == plain.has_value(), "inflating side by side refuses what one stream refuses");
    if (!fast)
        return;
    require(fast->view() == *plain, "inflating side by side gives the text one stream gives");

    const Outcome inPieces = readFast(*fast);
    const Outcome whole = readPlain(*plain);
    require(inPieces.error == whole.error,
            "a big text fails as it does parsed whole: \"" + inPieces.error + "\" against \"" + whole.error + "\"");
    require(inPieces.map == whole.map, "a big text reads as the same map as parsed whole");
}

std::vector<std::string> bigMapSeeds()
{
    // Plain, gzip of either level, damaged text and damaged gzip, varied copies.
    const std::string vary("\x00\x01\x02\x07\x0f\x13\x2a\x55\xff\xe0\x81", 11);
    const auto seed = [&](std::uint8_t flags, std::uint8_t size, std::string damages) {
        std::string s{static_cast<char>(flags), static_cast<char>(size), static_cast<char>(damages.size() / kDamageBytes)};
        return s + damages + vary;
    };
    const std::string middle("\x00\x00\x00\x80\x08", 5);
    const std::string nearEnd("\x00\x00\xf0\xff\x20", 5);
    const std::string removed("\x00\x00\x10\x40\x00", 5);
    return {seed(0, 0, ""), seed(kGzip, 10, ""), seed(kGzip | kFastest | kNoViewport, 40, ""),
            seed(0, 0, middle + removed), seed(kGzip, 0, nearEnd), seed(kGzip | kDamageGzip, 0, middle)};
}

} // namespace vel::fuzz
