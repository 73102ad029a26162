#include "core/base64.h"
#include "core/gzip.h"
#include "core/id.h"
#include "support/address_space_limit.h"
#include "support/zlib_reads.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <regex>
#include <set>
#include <vector>

using namespace vel;

namespace {

// Text shaped like a map's record lists: compresses about as well as a real map file.
std::string mapLikeText(std::size_t size, unsigned seed = 3)
{
    std::mt19937 rng(seed);
    std::string text;
    while (text.size() < size)
        text += "{\"id\":\"seg_" + std::to_string(rng() % 5000) + "\",\"dx\":" + std::to_string(rng() % 997) + ".5},";
    return text;
}

// Station records much as a map file holds them.
std::string stationLikeText(std::size_t count)
{
    std::mt19937 rng(3);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string x = std::to_string(rng() % 8000) + ".5";
        const std::string y = std::to_string(rng() % 8000) + ".0";
        const std::string n = std::to_string(i);
        text += "{\"id\":\"stn_" + n + "\",\"nodeId\":\"node_" + x + "_" + y + "\",\"position\":{\"dx\":" + x + ",\"dy\":" + y
            + "},\"name\":\"Station " + n + "\",\"lineIds\":[" + std::to_string(rng() % 20)
            + "],\"labelAngle\":90.0,\"stationState\":\"normal\"},";
    }
    return text;
}

// A gzip member written by zlib itself, optionally with a name, an extra field and a header checksum.
std::string zlibGzip(std::string_view text, int level, bool fullHeader = false)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    char name[] = "map.vel";
    unsigned char extra[] = {'A', 'b', 2, 0, 'x', 'y'};
    if (fullHeader) {
        header.name = reinterpret_cast<Bytef*>(name);
        header.extra = extra;
        header.extra_len = sizeof extra;
        header.hcrc = 1;
        header.os = 3;
        deflateSetHeader(&zs, &header);
    }
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// One gzip member written by libdeflate in one call: what a map file was before big ones were cut up.
std::string oneMember(std::string_view text, int level)
{
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_gzip_compress_bound(c, text.size()), '\0');
    out.resize(libdeflate_gzip_compress(c, text.data(), text.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

struct Member {
    std::size_t inflated;
    std::size_t compressed;
    friend bool operator==(const Member&, const Member&) = default;
};

// The members of a gzip stream as zlib reads them one by one.
std::vector<Member> membersOf(std::string_view gz)
{
    std::vector<Member> members;
    std::string out(1 << 16, '\0');
    while (!gz.empty()) {
        z_stream zs{};
        EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
        zs.avail_in = static_cast<uInt>(gz.size());
        std::size_t inflated = 0;
        int rc = Z_OK;
        while (rc == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            inflated += out.size() - zs.avail_out;
        }
        const std::size_t compressed = gz.size() - zs.avail_in;
        inflateEnd(&zs);
        if (rc != Z_STREAM_END) {
            ADD_FAILURE() << "member " << members.size() << " is broken";
            break;
        }
        members.push_back({inflated, compressed});
        gz.remove_prefix(compressed);
    }
    return members;
}

using test::zlibReads;

} // namespace

TEST(Gzip, RoundTripsAndWritesRfc1952Streams)
{
    const std::string inputs[] = {"", "hello", std::string(100000, 'x'), std::string("\0\1\2\xff", 4)};
    for (const auto& in : inputs) {
        const std::string gz = gzipCompress(in);
        ASSERT_TRUE(hasGzipMagic(gz));
        EXPECT_EQ(static_cast<unsigned char>(gz[2]), 8); // deflate
        EXPECT_EQ(gzipDecompress(gz), in);
    }
    EXPECT_EQ(gzipDecompress(gzipCompress("ab") + gzipCompress("cd")), "abcd");
}

TEST(Gzip, StreamFedInPiecesEqualsOneShotCompression)
{
    // Text that repeats at many distances, so matches cross the piece boundaries.
    const std::string text = mapLikeText(3u << 20);
    const std::string expected = gzipCompress(text);
    // Piece sizes used in turn.
    const std::vector<std::size_t> patterns[] = {{777}, {65536}, {std::size_t{1} << 22}, {1, 0, 3, 4099, 262144}};
    for (const auto& sizes : patterns) {
        GzipCompressor gz;
        std::size_t at = 0;
        for (std::size_t k = 0; at < text.size(); ++k) {
            const std::size_t n = sizes[k % sizes.size()];
            gz.add(std::string_view(text).substr(at, n));
            at += n;
        }
        EXPECT_EQ(gz.finish(), expected) << "pieces of " << sizes.front() << " bytes first";
    }
    GzipCompressor empty;
    EXPECT_EQ(gzipDecompress(empty.finish()), "");
}

// Members change size where asked, wherever the pieces end and however the workers take the members: the
// same bytes every time, members where the sizes say, and the text back.
TEST(Gzip, StreamWhoseMembersChangeSizeReadsBack)
{
    const std::string text = mapLikeText(3 * kGzipMemberBytes + 4321);
    const std::size_t m = kGzipMemberBytes;
    // The text ends with a whole record, a few bytes past the size asked for.
    const std::size_t tail = text.size() - 3 * m;
    struct Case {
        std::size_t cutAt;
        std::size_t later;
        std::size_t piece;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {m + m / 2, m / 4, 1 << 20, {m, m / 2, m / 4, m / 4, m / 4, m / 4, m / 4, m / 4, tail}},
        {m + m / 2, m / 4, 4099, {m, m / 2, m / 4, m / 4, m / 4, m / 4, m / 4, m / 4, tail}},
        {2 * m, m / 2, 65536, {m, m, m / 2, m / 2, tail}},
        {0, 2 * m, 65536, {2 * m, m + tail}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutAt);
        std::string first;
        for (int run = 0; run < 3; ++run) {
            GzipCompressor gz;
            for (std::size_t at = 0; at < text.size();) {
                if (at == c.cutAt)
                    gz.startMembersOf(c.later);
                const std::size_t n = std::min({c.piece, text.size() - at, at < c.cutAt ? c.cutAt - at : SIZE_MAX});
                gz.add(std::string_view(text).substr(at, n));
                at += n;
            }
            const std::string bytes = gz.finish();
            if (run == 0)
                first = bytes;
            EXPECT_EQ(bytes, first);
        }
        std::vector<std::size_t> sizes;
        for (const Member& member : membersOf(first))
            sizes.push_back(member.inflated);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(gzipDecompress(first), text);
    }
    // Text that stays within one member ignores the change.
    GzipCompressor gz;
    gz.add("{\"a\":");
    gz.startMembersOf(2);
    gz.add("1}");
    EXPECT_EQ(gz.finish(), gzipCompress("{\"a\":1}"));
}

TEST(Gzip, RejectsBadStreams)
{
    const std::string good = gzipCompress(std::string(5000, 'q') + "tail");
    const std::string bad[] = {
        "plain text",
        good.substr(0, good.size() / 2),
        good.substr(0, good.size() - 4),
        good + "junk",
        std::string("\x1f\x8b", 2),
    };
    for (const auto& b : bad)
        EXPECT_THROW(gzipDecompress(b), GzipError);
    std::string flipped = good;
    flipped[flipped.size() - 6] ^= 0x55; // CRC mismatch
    EXPECT_THROW(gzipDecompress(flipped), GzipError);
}

TEST(Gzip, CapsInflatedSize)
{
    const std::string bomb = gzipCompress(std::string(10 << 20, '\0'));
    EXPECT_LT(bomb.size(), 20000u);
    EXPECT_THROW(gzipDecompress(bomb, 1 << 20), GzipError);
    EXPECT_EQ(gzipDecompress(bomb, 10 << 20).size(), std::size_t{10 << 20});
    // No limit at all is a limit too.
    EXPECT_EQ(gzipDecompress(bomb, SIZE_MAX).size(), std::size_t{10 << 20});
    // Text that compresses like a map, read in one piece into the size it claims: the limit holds there
    // too, whether the claim is true or raised.
    const std::string text = mapLikeText(2 << 20);
    const std::string gz = gzipCompress(text);
    std::string raised = gz;
    raised[raised.size() - 1] = '\x01'; // claims 16 MiB more
    EXPECT_THROW(gzipDecompress(gz, text.size() - 1), GzipError);
    EXPECT_EQ(gzipDecompress(gz, text.size()), text);
    EXPECT_THROW(gzipDecompress(raised, text.size()), GzipError);
    EXPECT_THROW(gzipDecompress(raised, 64 << 20), GzipError);
}

TEST(Gzip, OpensWhatZlibWrites)
{
    const std::string big = mapLikeText(1 << 20, 5);
    const std::string small = "{\"small\":true}";
    std::string badHeaderCrc = zlibGzip(small, 6, true);
    badHeaderCrc[12] ^= 0x01; // inside the extra field, which the header checksum covers
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"level 6", zlibGzip(big, 6), big},
        {"level 1", zlibGzip(big, 1), big},
        {"level 9", zlibGzip(big, 9), big},
        {"stored blocks", zlibGzip(big, 0), big},
        {"name, extra field and header checksum", zlibGzip(big, 6, true), big},
        {"empty", zlibGzip("", 6), ""},
        // Only the last member's size is at the end of the stream.
        {"big member, then a small one", zlibGzip(big, 6) + zlibGzip(small, 6), big + small},
        {"small member, then a big one", zlibGzip(small, 6) + zlibGzip(big, 6), small + big},
        {"three members of ours and zlib's", gzipCompress(small) + zlibGzip(big, 9) + gzipCompress(big), small + big + big},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gzipDecompress(c.bytes), c.text) << c.name;
    EXPECT_THROW(gzipDecompress(badHeaderCrc), GzipError);
}

TEST(Gzip, MapFilesAreNoLargerThanZlibMadeThem)
{
    const std::string text = stationLikeText(20000);
    EXPECT_LE(gzipCompress(text).size(), zlibGzip(text, 6).size());
}

TEST(Gzip, BigDataIsASeriesOfMembersOfAFixedSize)
{
    // Where the members start depends on the data alone, so the file is the same on any machine.
    const std::string text = mapLikeText(5 * kGzipMemberBytes + 1000);
    std::vector<std::size_t> expected(text.size() / kGzipMemberBytes, kGzipMemberBytes);
    expected.push_back(text.size() % kGzipMemberBytes);
    std::vector<std::size_t> inflated;
    for (const Member& m : membersOf(gzipCompress(text)))
        inflated.push_back(m.inflated);
    EXPECT_EQ(inflated, expected);
    EXPECT_EQ(membersOf(gzipCompress(std::string_view(text).substr(0, kGzipSingleMemberMax))).size(), 1u);
    EXPECT_EQ(gzipDecompress(gzipCompress(text)), text);
}

TEST(Gzip, PiecesGiveTheBytesOfTheirJoinedText)
{
    const std::string text = mapLikeText(3 * kGzipMemberBytes + 777);
    const std::string_view all(text);
    const std::size_t m = kGzipMemberBytes;
    // Where the pieces end: inside members, on member boundaries, empty pieces, one piece for several
    // members, and all of it under the size of one member.
    const std::vector<std::size_t> cuts[] = {
        {},
        {1000, 1000, m + 5, 2 * m - 3},
        {m, 2 * m, 3 * m},
        {0, 0, 17, 17, m / 3, 2 * m / 3, m / 2 * 3, 5 * m / 2},
        {3 * m + 776},
    };
    for (const auto& ends : cuts) {
        std::vector<std::string> pieces;
        std::size_t at = 0;
        for (std::size_t end : ends) {
            pieces.emplace_back(all.substr(at, end - at));
            at = end;
        }
        pieces.emplace_back(all.substr(at));
        SCOPED_TRACE(pieces.size());
        EXPECT_EQ(gzipCompressPieces(pieces), gzipCompress(text));
    }
    const std::vector<std::string> small = {"{\"a\":", "", "1}"};
    EXPECT_EQ(gzipCompressPieces(small), gzipCompress("{\"a\":1}"));
    EXPECT_EQ(gzipDecompress(gzipCompressPieces({})), "");
}

TEST(Gzip, MembersAreNoLargerThanOneMemberAtTheSameLevel)
{
    // The levels of map files (6) and of packed history (1).
    const std::string texts[] = {mapLikeText(5 << 20), stationLikeText(40000)};
    for (const std::string& text : texts)
        for (int level : {1, 6}) {
            SCOPED_TRACE(level);
            ASSERT_GT(membersOf(gzipCompress(text, level)).size(), 1u);
            EXPECT_LE(gzipCompress(text, level).size(), oneMember(text, level).size());
        }
}

TEST(Gzip, EveryMemberIsCheckedAndTheLimitCoversThemAll)
{
    const std::string text = mapLikeText(2 * kGzipMemberBytes + 5000, 7);
    const std::string gz = gzipCompress(text);
    const std::vector<Member> members = membersOf(gz);
    ASSERT_EQ(members.size(), 3u);
    const std::size_t first = members[0].compressed;
    const std::size_t second = members[1].compressed;
    // Cut short inside the second member: its magic, its header, its data, its trailer.
    for (std::size_t keep : {first + 1, first + 5, first + 12, first + second / 2, first + second - 4, first + second - 1}) {
        SCOPED_TRACE(keep - first);
        EXPECT_THROW(gzipDecompress(std::string_view(gz).substr(0, keep)), GzipError);
    }
    std::string corrupt = gz;
    corrupt[first + second - 6] ^= 0x20; // the second member's checksum
    EXPECT_THROW(gzipDecompress(corrupt), GzipError);
    // Each member alone is under these limits; together they are over them.
    for (std::size_t limit : {kGzipMemberBytes, 2 * kGzipMemberBytes, text.size() - 1}) {
        SCOPED_TRACE(limit);
        EXPECT_THROW(gzipDecompress(gz, limit), GzipError);
    }
    EXPECT_EQ(gzipDecompress(gz, text.size()), text);
}

// Members are inflated side by side where their starts can be told from the bytes; however they are
// found, the text (or the refusal) is the one zlib gives reading them in turn.
TEST(Gzip, MembersSideBySideReadAsZlibReadsThemInTurn)
{
    const std::string text = mapLikeText(4 * kGzipMemberBytes + 4321, 17);
    const std::string ours = gzipCompress(text);
    const std::vector<Member> members = membersOf(ours);
    ASSERT_EQ(members.size(), 5u);
    const std::size_t second = members[0].compressed;
    const std::size_t third = second + members[1].compressed;
    // Data holding what looks like the start of a member, kept as it is by stored blocks.
    std::string lookalike;
    while (lookalike.size() < 3 * kGzipMemberBytes)
        lookalike += std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + mapLikeText(300, 19);
    const std::string part = text.substr(0, kGzipMemberBytes);
    std::string lyingSize = ours;
    lyingSize[third - 1] ^= 0x01; // the second member's size field
    std::string corrupt = ours;
    corrupt[second + members[1].compressed / 2] ^= 0x40;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"ours", ours},
        {"zlib's, at several levels", zlibGzip(part, 6) + zlibGzip(part, 1) + zlibGzip(part, 9) + zlibGzip(part, 6)},
        {"ours and zlib's", ours + zlibGzip(part, 6) + gzipCompress(part)},
        {"member starts inside stored data", zlibGzip(lookalike, 0) + zlibGzip(lookalike, 0)},
        {"a member with a name and a header checksum", ours.substr(0, third) + zlibGzip(part, 6, true) + ours.substr(third)},
        {"an empty member", ours.substr(0, second) + zlibGzip("", 6) + ours.substr(second)},
        {"a member claiming the wrong size", lyingSize},
        {"a corrupt member", corrupt},
        {"the last member cut short", ours.substr(0, ours.size() - 9)},
        {"junk after the members", ours + "junk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> expected = zlibReads(c.bytes);
        if (expected) {
            EXPECT_EQ(gzipDecompress(c.bytes), *expected);
        } else {
            EXPECT_THROW(gzipDecompress(c.bytes), GzipError);
        }
    }
}

TEST(Gzip, InteroperatesWithTheGzipCommand)
{
    const QString gzip = QStandardPaths::findExecutable("gzip");
    if (gzip.isEmpty())
        GTEST_SKIP() << "no gzip command";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(gzip, args);
        EXPECT_TRUE(p.waitForFinished(30000)) << args.join(' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput().toStdString();
    };
    const auto writeFile = [&](const QString& name, const std::string& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return f.fileName();
    };
    const std::string text = mapLikeText(1 << 20, 11);
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        const QString ours = writeFile("ours.gz", gzipCompress(text, level));
        run({"-t", ours});
        EXPECT_EQ(run({"-dc", ours}), text);
    }
    // Big enough to be written in several members.
    const std::string big = mapLikeText(kGzipSingleMemberMax + kGzipMemberBytes / 2, 13);
    const QString members = writeFile("members.gz", gzipCompress(big));
    run({"-t", members});
    EXPECT_EQ(run({"-dc", members}), big);
    const QString plain = writeFile("map.json", text);
    const std::string fast = run({"-1", "-c", plain});
    const std::string best = run({"-9", "-n", "-c", plain});
    EXPECT_EQ(gzipDecompress(fast), text);
    EXPECT_EQ(gzipDecompress(best), text);
    EXPECT_EQ(gzipDecompress(fast + best), text + text);
}

TEST(Gzip, ASmallFileNeverAllocatesWhatItOnlyClaims)
{
    // The gzip magic, an unknown method and a size field claiming 4 GiB: refused before it costs more
    // than a little memory, however much the field claims.
    std::string junk("\x1f\x8b\x63\x00", 4);
    junk.resize(512 * 1024, '\0');
    junk += std::string(4, '\xff');
    // A true claim ends the growth exactly where it says; a false one costs at most what was produced.
    const std::string text(3 << 20, 'm');
    std::string liar = gzipCompress(text);
    liar[liar.size() - 2] = '\x7f';
    for (std::size_t cap : {kDefaultMaxInflatedBytes, SIZE_MAX}) {
        SCOPED_TRACE(cap);
        testing_support::AddressSpaceLimit limit(48 << 20);
        ASSERT_TRUE(limit.active());
        EXPECT_THROW(gzipDecompress(junk, cap), GzipError);
        EXPECT_EQ(gzipDecompress(gzipCompress(text), cap), text);
        EXPECT_THROW(gzipDecompress(liar, cap), GzipError); // the size field is checked at the end
    }
}

TEST(Gzip, ExtraSubfieldsTravelInTheHeader)
{
    const std::string gz = gzipCompress("payload");
    const auto marked = gzipWithExtraSubfield(gz, 'V', 'w', "12345678");
    ASSERT_TRUE(marked);
    EXPECT_EQ(gzipDecompress(*marked), "payload");
    EXPECT_EQ(gzipExtraSubfield(*marked, 'V', 'w'), "12345678");
    EXPECT_EQ(gzipExtraSubfield(marked->substr(0, 24), 'V', 'w'), "12345678");

    std::string withHeaderCrc = gz;
    withHeaderCrc[3] = '\x02';
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case refused[] = {
        {"not gzip", "plain"},
        {"has an extra field already", *marked},
        {"has a header checksum", withHeaderCrc},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(gzipWithExtraSubfield(c.stream, 'V', 'w', "x")) << c.name;
    const Case absent[] = {
        {"no extra field", gz},
        {"another id", *gzipWithExtraSubfield(gz, 'V', 'x', "1")},
        {"cut inside the subfield", marked->substr(0, 18)},
        {"cut inside the header", marked->substr(0, 11)},
        {"not gzip", "plain"},
    };
    for (const auto& c : absent)
        EXPECT_FALSE(gzipExtraSubfield(c.stream, 'V', 'w')) << c.name;
}

TEST(Crc32, MatchesKnownValues)
{
    EXPECT_EQ(crc32(""), 0u);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32("56789", crc32("1234")), 0xCBF43926u);
}

TEST(Base64, EncodesAndDecodesStrictly)
{
    struct Case {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", "Zm 9v", "Zh==", "Zg==Zg==", "Zm9-", "=Zm9"})
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
}

TEST(GenerateId, HasPrefixTimeAndRandomInBase36)
{
    setIdSourcesForTesting([] { return std::int64_t{1700000000000000}; }, [] { return std::uint32_t{2147483646}; });
    EXPECT_EQ(generateId("station"), "station_" + toBase36(1700000000000000) + "_zik0zi");
    setIdSourcesForTesting({}, {});
    const std::regex shape("seg_[0-9a-z]+_[0-9a-z]+");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = generateId("seg");
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(toBase36(0), "0");
    EXPECT_EQ(toBase36(35), "z");
    EXPECT_EQ(toBase36(36), "10");
}
