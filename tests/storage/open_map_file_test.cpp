// Opening a map file reads its gzip members side by side and parses its long lists in pieces; the
// records, or the error, are those of inflating the members one after another and parsing the text at
// once.
#include "core/gzip.h"
#include "json/parse_whole.h"
#include "json/write.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"
#include "support/map_generator.h"
#include "support/zlib_reads.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <string>

using namespace vel;

namespace {

using test::zlibReads;

// Turns a read into one string that EXPECT_EQ can compare: the written JSON when it succeeds, else
// the kind of error with its message. The std::exception handler comes last, so that it takes only
// what the named ones let through.
std::string outcome(const std::function<MapSerialisationData()>& read)
{
    try {
        return json::write(MapSerialisation::toJson(read()));
    } catch (const GzipError&) {
        // The message is dropped here because openedOneStepAtATime throws this error with a text
        // of its own, "refused", which need not match the decoder's.
        return "GzipError";
    } catch (const SaveFileCodecError& error) {
        return std::string("SaveFileCodecError: ") + error.what();
    } catch (const json::ParseError& error) {
        return std::string("ParseError: ") + error.what();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

std::string openedAsTheEditorDoes(const std::string& bytes)
{
    return outcome([&] { return MapSerialisation::fromText(SaveFileCodec::decodeToJsonString(bytes)); });
}

// The reference reading: inflate, then check the encoding of the entire text, then parse, then
// build the records. The order decides which fault is reported when the input has several, so
// moving the UTF-8 check after the parse could turn one error into another.
std::string openedOneStepAtATime(const std::string& bytes)
{
    return outcome([&] {
        // Bytes without the gzip magic are taken as plain text, which is how the plain text case
        // gets through. An empty optional means that zlib refused the bytes.
        const std::optional<std::string> text = hasGzipMagic(bytes) ? zlibReads(bytes) : bytes;
        if (!text)
            throw GzipError("refused");
        // outcome() keeps the message of this error, so the wording has to equal the decoder's to
        // the letter.
        if (!isValidUtf8(*text))
            throw SaveFileCodecError("Map file is not valid UTF-8");
        return MapSerialisation::fromJson(json::detail::parseWhole(*text));
    });
}

// The text through zlib, in members of at most memberBytes of it.
std::string zlibMembers(std::string_view text, std::size_t memberBytes)
{
    std::string out;
    // With 10 bytes of text and memberBytes 4 the parts are 4, 4 and 2 bytes; substr shortens the
    // last one. memberBytes must not be zero, or the loop would not advance, and an empty text
    // gives no member at all.
    for (std::size_t at = 0; at < text.size(); at += memberBytes) {
        z_stream zs{};
        // Window bits of 15 plus 16 ask zlib for a gzip wrapper, so each part becomes a complete
        // member with its own header and trailer.
        deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        const std::string_view part = text.substr(at, memberBytes);
        // Room for the worst case, because deflate is called just once and has to complete the
        // member in that call; the surplus is cut off afterwards.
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

// The text with the first `what` after `anchor` replaced by `with`.
std::string replacedAfter(std::string text, std::string_view anchor, std::string_view what, std::string_view with)
{
    // A missing anchor makes the inner find return npos, and a search from npos finds nothing, so
    // the single check below covers both a missing anchor and a missing `what`.
    const std::size_t at = text.find(what, text.find(anchor));
    EXPECT_NE(at, std::string::npos) << anchor << " " << what;
    return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

} // namespace

TEST(OpenMapFile, RecordsReadAsTheyAreParsedAreThoseOfTheParsedText)
{
    const std::string big = json::write(bench::generateMapEnvelope(bench::MapSize::Large));
    const std::string station = R"("id":"station_gen1500")";
    const std::string segment = R"("id":"seg_gen3000")";
    const std::string biarc = R"("isBiarc":true)";
    // The number cases sit on either side of a limit: 18446744073709551615 still fits an unsigned
    // 64-bit integer, and one more does not. The nesting cases add 600 and 505 arrays to the
    // levels that already enclose the station's own fields.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a station without a position", replacedAfter(big, station, R"("position")", R"("place")")},
        {"a station state no one knows", replacedAfter(big, station, R"("normal")", R"("bogus")")},
        {"a station name that is a number", replacedAfter(big, station, R"("Station 1501")", "1501")},
        {"line ids that are not integers", replacedAfter(big, station, R"("lineIds":[)", R"("lineIds":[1.5,)")},
        {"a z-index past the integer range", replacedAfter(big, station, R"("labelRotation")", R"("zIndex":1e300,"labelRotation")")},
        {"a repeated key: the last value counts", replacedAfter(big, station, R"("title":"")", R"("name":false,"title":"T","name":"N")")},
        {"a repeated key: the last value fails", replacedAfter(big, station, R"("title":"")", R"("title":"T","name":"N","title":7)")},
        {"a number beyond int64 in a station", replacedAfter(big, station, R"("labelRotation":0.0)", R"("labelRotation":18446744073709551615)")},
        {"a number beyond 64 bits in a station", replacedAfter(big, station, R"("labelRotation":0.0)", R"("labelRotation":18446744073709551616)")},
        {"nesting past the limit in a station", replacedAfter(big, station, R"("title")", "\"deep\":" + std::string(600, '[') + std::string(600, ']') + R"(,"title")")},
        {"nesting at the limit in a station", replacedAfter(big, station, R"("title")", "\"deep\":" + std::string(505, '[') + std::string(505, ']') + R"(,"title")")},
        {"a segment with a fractional z-index", replacedAfter(big, segment, R"("zIndex":)", R"("zIndex":0.5,"z":)")},
        {"a segment without its end", replacedAfter(big, segment, R"("end")", R"("End")")},
        {"a biarc with a tangent that is no point", replacedAfter(big, biarc, R"("isBiarc":true)", R"("isBiarc":true,"t0":{"dx":"x"})")},
        {"faults in segments and stations: the segment's is met first",
         replacedAfter(replacedAfter(big, station, R"("position")", R"("place")"), segment, R"("end")", R"("End")")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = gzipCompress(c.text);
        EXPECT_EQ(openedAsTheEditorDoes(bytes), openedOneStepAtATime(bytes));
    }
    // Record by record (the fields no JSON shows included), side by side against one at a time.
    const MapSerialisationData ours = MapSerialisation::fromText(std::string(big));
    const MapSerialisationData once = MapSerialisation::fromJson(json::detail::parseWhole(big));
    ASSERT_EQ(ours.stations.size(), once.stations.size());
    ASSERT_EQ(ours.segments.size(), once.segments.size());
    for (std::size_t i = 0; i < ours.stations.size(); ++i)
        ASSERT_TRUE(*ours.stations[i] == *once.stations[i]) << i;
    for (std::size_t i = 0; i < ours.segments.size(); ++i)
        ASSERT_TRUE(sameSegment(ours.segments[i], once.segments[i])) << i;
}

TEST(OpenMapFile, SideBySideGivesWhatOneStepAtATimeGives)
{
    const std::string small = json::write(bench::generateMapEnvelope(bench::MapSize::Small));
    // Long enough for its lists to be parsed in pieces, and (huge) to be written in several members.
    const std::string big = json::write(bench::generateMapEnvelope(bench::MapSize::Large));
    const std::string huge = json::write(bench::generateMapEnvelope(bench::MapSize::Huge));
    ASSERT_GT(huge.size(), kGzipSingleMemberMax);
    const std::string ours = SaveFileCodec::encodeJson(json::parse(huge));
    // Where the second member starts.
    const std::size_t second = [&] {
        // inflate stops at the end of the first member and leaves the rest in avail_in, so the
        // difference is the offset of the second: of 1000 bytes with 600 unread, it starts at 400.
        z_stream zs{};
        inflateInit2(&zs, 15 + 16);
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
    // between is the comma between two stations, so between - 1 is the closing brace of one and
    // between + 1 the opening brace of the next. The edits below count from it: between + 10 falls
    // inside the id string, after "st".
    ASSERT_EQ(big[between], ',');
    std::string badMember = ours;
    // One changed bit 40 bytes into the second member, so the first still inflates and the fault
    // turns up only in a later one.
    badMember[second + 40] ^= 0x10;
    // A gzip member ends with eight bytes, a checksum and a length of four each, so taking three
    // off the last one leaves its length incomplete.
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
        EXPECT_EQ(openedAsTheEditorDoes(c.bytes), openedOneStepAtATime(c.bytes));
    }
}

// The records of an opened map are read without their JSON, which the first write then builds for all of
// them side by side: each entry is what a record gives one at a time on one thread (a station read from
// the parsed text keeps the very object it was read from).
TEST(OpenMapFile, FirstWriteAfterAnOpenGivesEachRecordsOwnJson)
{
    const std::string big = json::write(bench::generateMapEnvelope(bench::MapSize::Large));
    const MapSerialisationData once = MapSerialisation::fromJson(json::detail::parseWhole(big));
    json::Array lines, biarcs, stations;
    // The document keeps straight lines and biarcs in separate lists, so the segments are split
    // here with their order kept.
    for (const SegmentPtr& s : once.segments)
        (s->isBiarc() ? biarcs : lines).push_back(s->toJson());
    for (const StationDataPtr& s : once.stations)
        stations.push_back(s->toJson());

    const json::Value document = MapSerialisation::toJson(MapSerialisation::fromText(std::string(big)))["document"];
    EXPECT_TRUE(document["lines"] == json::Value(std::move(lines)));
    // With no biarcs the document is expected to read as an empty value under this key, not as an
    // empty array.
    EXPECT_TRUE(document["biarcs"] == (biarcs.empty() ? json::Value() : json::Value(std::move(biarcs))));
    EXPECT_TRUE(document["stations"] == json::Value(std::move(stations)));
}
