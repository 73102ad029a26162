// Opening a map file reads its gzip members side by side and parses its long lists in pieces; the
// records, or the error, are those of inflating the members one after another and parsing the text at
// once.
#include "json/parse_whole.h"
#include "json/write.h"
#include "support/map_generator.h"
#include "utils/gzip.h"
#include "utils/map_serialisation.h"
#include "utils/save_file_codec.h"
#include "utils/zlib_reads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <string>

using namespace vel;

namespace {

using test::zlibReads;

// Reduces a read to one string, either the map written back as JSON or the kind of error, so that
// two ways of opening can be compared with a plain equality.
std::string outcome(const std::function<MapSerialisationData()>& read)
{
    try {
        return json::write(MapSerialisation::toJson(read()));
    } catch (const GzipError&) {
        // The message is dropped because the two ways word a refused stream differently. The
        // errors below keep theirs, so there the wording has to agree as well.
        return "GzipError";
    } catch (const SaveFileCodecError& error) {
        return std::string("SaveFileCodecError: ") + error.what();
    } catch (const json::ParseError& error) {
        return std::string("ParseError: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// The way under test, which decodes the bytes and hands the text over for parsing.
std::string openedAsTheEditorDoes(const std::string& bytes)
{
    return outcome([&] { return MapSerialisation::fromText(SaveFileCodec::decodeToJsonString(bytes)); });
}

// The yardstick: zlib reads the members in turn, then the whole text is checked and parsed in one
// go. It must stay free of the side-by-side code, or a fault there would show on both sides and
// cancel out.
std::string openedOneStepAtATime(const std::string& bytes)
{
    return outcome([&] {
        // Bytes without the gzip mark are taken as plain text. No value here means that zlib
        // refused the stream.
        const std::optional<std::string> text = hasGzipMagic(bytes) ? zlibReads(bytes) : bytes;
        if (!text)
            throw GzipError("refused");
        // The check comes before parsing, and its message has to match the codec's word for word
        // because outcome() includes it.
        if (!isValidUtf8(*text))
            throw SaveFileCodecError("Map file is not valid UTF-8");
        return MapSerialisation::fromJson(json::detail::parseWhole(*text));
    });
}

// The text through zlib, in members of at most memberBytes of it.
std::string zlibMembers(std::string_view text, std::size_t memberBytes)
{
    std::string out;
    // The last part is simply shorter, as substr stops at the end of the text. An empty text gives
    // no members.
    for (std::size_t at = 0; at < text.size(); at += memberBytes) {
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        const std::string_view part = text.substr(at, memberBytes);
        // deflateBound gives room for the worst case, so the single deflate call with Z_FINISH can
        // complete the member; the unused tail is cut off afterwards.
        std::string member(deflateBound(&zs, static_cast<uLong>(part.size())) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
        zs.avail_in = static_cast<uInt>(part.size());
        zs.next_out = reinterpret_cast<Bytef*>(member.data());
        zs.avail_out = static_cast<uInt>(member.size());
        deflate(&zs, Z_FINISH);
        member.resize(zs.total_out);
        deflateEnd(&zs);
        out += member;
    }
    return out;
}

} // namespace

TEST(OpenMapFile, SideBySideGivesWhatOneStepAtATimeGives)
{
    const std::string small = json::write(bench::generateMapEnvelope(bench::MapSize::Small));
    // Long enough for its lists to be parsed in pieces, and (huge) to be written in several members.
    const std::string big = json::write(bench::generateMapEnvelope(bench::MapSize::Large));
    const std::string huge = json::write(bench::generateMapEnvelope(bench::MapSize::Huge));
    // Below this size the codec would have no cause to write several members, and the cases built
    // on them would test nothing.
    ASSERT_GT(huge.size(), kGzipSingleMemberMax);
    const std::string ours = SaveFileCodec::encodeJson(json::parse(huge));
    // Where the second member starts.
    const std::size_t second = [&] {
        z_stream zs{};
        inflateInit2(&zs, 15 + 16);
        // Twice a member's text leaves the first member room to finish in one call. Inflating
        // stops at its end, so the input left over begins with the second member.
        std::string out(2 * kGzipMemberBytes, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ours.data()));
        zs.avail_in = static_cast<uInt>(ours.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
        inflateEnd(&zs);
        return ours.size() - zs.avail_in;
    }();
    ASSERT_LT(second, ours.size());
    // A fault in the middle of a long list: between two stations, and inside one.
    const std::size_t between = big.find(R"(},{"id":"station_gen)", big.find("station_gen1000")) + 1;
    // The search lands on a closing brace and the one added steps to the comma. The cases below
    // count from here: between - 1 is that brace, between + 1 the next station's opening brace,
    // and between + 10 lies inside its id.
    ASSERT_EQ(big[between], ',');
    std::string badMember = ours;
    // One bit is flipped 40 bytes into the second member, beyond the fixed 10 bytes of a gzip
    // header, so the first member still reads well and the fault appears in a later one.
    badMember[second + 40] ^= 0x10;
    // The text faults are made before compression, so the stream itself is sound and the parser or
    // the UTF-8 check has to object. The last two cases damage the compressed bytes; cutting three
    // bytes reaches into the eight-byte trailer of the final member.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a small map", SaveFileCodec::encodeJson(json::parse(small))},
        {"a big map", gzipCompress(big)},
        {"a huge map in members", ours},
        {"a huge map in members zlib wrote", zlibMembers(huge, kGzipMemberBytes)},
        {"a huge map in one member zlib wrote", zlibMembers(huge, huge.size())},
        {"a big map as plain text", big},
        {"a missing comma between stations", gzipCompress(std::string(big).erase(between, 1))},
        {"a station cut short", gzipCompress(std::string(big).replace(between - 1, 1, ""))},
        {"a string left open", gzipCompress(std::string(big).erase(big.find('"', between + 3), 1))},
        {"a byte that is not UTF-8", gzipCompress(std::string(big).insert(between + 10, "\xc0"))},
        {"a station that is not an object", gzipCompress(std::string(big).insert(between + 1, "17,"))},
        {"a bad member", badMember},
        {"the last member cut short", ours.substr(0, ours.size() - 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No expected text is written down: whatever the plain way gives, result or error, the
        // fast way must give too.
        EXPECT_EQ(openedAsTheEditorDoes(c.bytes), openedOneStepAtATime(c.bytes));
    }
}
