#include "core/gzip.h"
#include "json/parse.h"
#include "json/write.h"
#include "storage/save_file_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vel;

TEST(SaveFileCodec, EncodesGzippedCompactJsonAndReadsPlainTextToo)
{
    const json::Value envelope = json::parse(R"({"schemaVersion":2,"name":"Zürich Hbf","w":100.0})");
    const std::string bytes = SaveFileCodec::encodeJson(envelope);
    ASSERT_TRUE(hasGzipMagic(bytes));
    EXPECT_EQ(gzipDecompress(bytes), R"({"schemaVersion":2,"name":"Zürich Hbf","w":100.0})");
    EXPECT_EQ(SaveFileCodec::decodeToJsonString(bytes), gzipDecompress(bytes));

    EXPECT_EQ(SaveFileCodec::decodeToJsonText(bytes).view(), gzipDecompress(bytes));

    for (const std::string& plain : {std::string("{}"), std::string("x"), std::string("\x1f"), std::string()}) {
        EXPECT_EQ(SaveFileCodec::decodeToJsonString(plain), plain);
        EXPECT_EQ(SaveFileCodec::decodeToJsonText(plain).view(), plain);
    }
}

namespace {

// A document-shaped value of a few megabytes: big lists inside the envelope's "document" (not under "lines",
// which would get a map's derived lists).
json::Value bigEnvelope(std::size_t records, double last)
{
    json::Array lines;
    for (std::size_t i = 0; i < records; ++i)
        lines.push_back(json::Value::object({{"id", "seg_" + std::to_string(i)}, {"name", "Ä \"quoted\"\n"},
                                             {"x", static_cast<double>(i) / 7}, {"z", static_cast<long long>(i)}}));
    json::Array small = {json::Value(1), json::Value(last)};
    return json::Value::object({{"schemaVersion", 2},
                                {"document", json::Value::object({{"records", json::Value(std::move(lines))},
                                                                  {"tail", json::Value(std::move(small))}})},
                                {"history", nullptr}});
}

} // namespace

TEST(SaveFileCodec, BigDocumentsGiveTheSameBytesAsOneShotCompression)
{
    const json::Value envelope = bigEnvelope(60000, 0.5);
    const std::string text = json::write(envelope);
    ASSERT_GT(text.size(), 4u << 20);
    EXPECT_EQ(SaveFileCodec::encodeJson(envelope), gzipCompress(text));

    // A number JSON cannot hold fails the save however much was compressed already.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(SaveFileCodec::encodeJson(bigEnvelope(60000, bad)), json::WriteError);
        EXPECT_THROW(SaveFileCodec::encodeJson(bigEnvelope(3, bad)), json::WriteError);
    }
}

TEST(SaveFileCodec, BigFilesReadBackWhereMembersSplitACharacter)
{
    // "€" is cut after its first byte by the first member boundary, "🚇" after its second by the next.
    const std::string prefix = R"({"name":")";
    std::string name = std::string(kGzipMemberBytes - prefix.size() - 1, 'x') + "€";
    name += std::string(kGzipMemberBytes - 4, 'y') + "🚇" + std::string(1000, 'z');
    const std::string text = json::write(json::Value::object({{"name", name}}));
    ASSERT_EQ(text.substr(kGzipMemberBytes - 1, 3), "€");
    ASSERT_EQ(text.substr(2 * kGzipMemberBytes - 2, 4), "🚇");
    const std::string bytes = SaveFileCodec::encodeJson(json::parse(text));
    EXPECT_EQ(SaveFileCodec::decodeToJsonString(bytes), text);
    EXPECT_EQ(SaveFileCodec::decodeToJsonText(bytes).view(), text);
}

TEST(SaveFileCodec, RejectsBrokenInput)
{
    const std::string gz = SaveFileCodec::encodeJson(json::parse(R"({"a":"bbbbbbbbbbbbbbbbbbbbbbbbbbbb"})"));
    EXPECT_THROW(SaveFileCodec::decodeToJsonString(gz.substr(0, gz.size() / 2)), GzipError);
    EXPECT_THROW(SaveFileCodec::decodeToJsonString("\x1f\x8b garbage"), GzipError);
    const std::string badUtf8[] = {
        "\xff",
        "abc\xc3",
        "\xc0\xaf",         // overlong '/'
        "\xed\xa0\x80",     // surrogate
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "12345678\x80",
    };
    for (const auto& bad : badUtf8) {
        EXPECT_THROW(SaveFileCodec::decodeToJsonString(bad), SaveFileCodecError);
        EXPECT_THROW(SaveFileCodec::decodeToJsonString(gzipCompress(bad)), SaveFileCodecError);
        EXPECT_THROW(SaveFileCodec::decodeToJsonText(bad), SaveFileCodecError);
        EXPECT_THROW(SaveFileCodec::decodeToJsonText(gzipCompress(bad)), SaveFileCodecError);
    }
    EXPECT_THROW(SaveFileCodec::decodeToJsonText(gz.substr(0, gz.size() / 2)), GzipError);
    EXPECT_TRUE(isValidUtf8("ascii \xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x87 more ascii text"));
}

// Characters and faults put where a text is split.
const std::string kUtf8Probes[] = {
    "\xf0\x9f\x9a\x87", "\xe2\x82\xac", "\xc3\xa9",   // whole characters
    "\x9f\x9a\x87\x80", "\xf0\x9f\x9a", "\xc0\xaf",   // four continuation bytes, cut short, overlong
    "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80",       // a surrogate, past U+10FFFF, a lone continuation
};

// A big text is checked for UTF-8 in slices; a character or a fault across the place where one slice
// ends and the next begins is judged as in a short text holding it.
TEST(SaveFileCodec, BigTextsAreCheckedForUtf8AsShortOnesAre)
{
    const std::size_t n = (std::size_t{5} << 20) + 4;
    const std::size_t cut = n / 4 * 2; // where a slice starts
    for (const std::string& sequence : kUtf8Probes) {
        for (std::size_t before = 0; before <= sequence.size(); ++before) {
            std::string text(n, 'a');
            text.replace(cut - before, sequence.size(), sequence);
            const bool expected = isValidUtf8(std::string_view(text).substr(cut - 64, 128));
            EXPECT_EQ(isValidUtf8(text), expected) << before << " bytes before the cut";
        }
    }
}

// Members inflated side by side are checked for UTF-8 each on its own, as it is inflated: a character or a
// fault where one member ends and the next begins, or in a member of a byte or two, is judged as in the
// whole text.
TEST(SaveFileCodec, TextsInflatedSideBySideAreCheckedForUtf8AsAWhole)
{
    // Letters that do not compress away, so that the stream is long enough to be inflated side by side.
    std::mt19937 rng(5);
    const auto letters = [&](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += static_cast<char>('a' + rng() % 26);
        return text;
    };
    const std::string head = letters(40000);
    const std::string tail = letters(40000);
    for (const std::string& sequence : kUtf8Probes) {
        for (std::size_t before = 0; before <= sequence.size(); ++before) {
            const std::string first = sequence.substr(0, before);
            const std::string second = sequence.substr(before);
            const std::vector<std::string> layouts[] = {
                {head + first, second + tail},
                {head, first, second + tail},
                {head + first, second, tail},
                // A character across three members.
                {head + first, second.substr(0, 1), second.substr(std::min<std::size_t>(1, second.size())) + tail},
            };
            for (const std::vector<std::string>& members : layouts) {
                SCOPED_TRACE(testing::Message() << before << " bytes before the cut, " << members.size() << " members");
                std::string text;
                std::string bytes;
                for (const std::string& member : members) {
                    text += member;
                    bytes += gzipCompress(member);
                }
                bool valid = !isValidUtf8(text);
                EXPECT_EQ(gzipDecompressText(bytes, &valid).view(), text);
                EXPECT_EQ(valid, isValidUtf8(text));
                if (isValidUtf8(text))
                    EXPECT_EQ(SaveFileCodec::decodeToJsonText(bytes).view(), text);
                else
                    EXPECT_THROW(SaveFileCodec::decodeToJsonText(bytes), SaveFileCodecError);
            }
        }
    }
}
