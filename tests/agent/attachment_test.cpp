// Images attached to a message: which go out byte for byte, which are re-encoded and at what size, and
// that bytes which are no image, or an image too large to decode, give nothing but the log line.

#include "agent/attachment.h"
#include "agent/encoded_image.h"
#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <zlib.h>

namespace vel {
namespace {

// One flat colour will do, as the tests using this look at sizes and bytes, not at what is
// pictured.
QByteArray encoded(QSize size, const char* format)
{
    return test::encodedImage(size, format, QColor(200, 40, 40));
}

// Bytes that cannot be read give a null image of size 0 x 0, which matches none of the expected
// sizes.
QImage decoded(const QByteArray& bytes)
{
    return QImage::fromData(bytes);
}

// A GIF whose frames are single pixels on a canvas of the size (the reader reports the canvas).
QByteArray gif(QSize canvas, int frames)
{
    QByteArray bytes("GIF89a");
    // GIF stores its numbers low byte first: 600 = 0x0258 goes out as 58 02.
    const auto u16 = [&](int v) {
        bytes.append(char(v & 0xFF));
        bytes.append(char((v >> 8) & 0xFF));
    };
    u16(canvas.width());
    u16(canvas.height());
    bytes.append(QByteArray::fromHex("800000" "000000" "ffffff"));
    for (int i = 0; i < frames; ++i) {
        bytes.append(QByteArray::fromHex("21f904000a0000002c00000000010001000002024401" "00"));
    }
    bytes.append(char(0x3B));
    return bytes;
}

// A PNG whose header claims the size (its pixels are those of a 1 x 1 image): what a decompression bomb
// looks like before decoding.
QByteArray pngClaiming(QSize size)
{
    QByteArray bytes = encoded(QSize(1, 1), "PNG");
    qToBigEndian<quint32>(quint32(size.width()), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), bytes.data() + 20);
    // The header's checksum covers its type and data, 4 + 13 = 17 bytes from offset 12, and
    // follows them at 29. Left as it was, it would not match the new size, and a reader could
    // refuse the file for that instead of for its size.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17));
    qToBigEndian<quint32>(crc, bytes.data() + 29);
    return bytes;
}

TEST(AgentAttachment, KeepsSmallImagesOfAKnownTypeAndReencodesTheRest)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> mimeType;
        bool same;
        QSize size;
    };
    // 1025 shrinks to 1024, and the height of 300 * 1024 / 1025 = 299.7 becomes 300. For 3000 x 2
    // the height works out at 0.68 and must end up as 1, not 0. The JPEG is small enough but comes
    // without a type, so it is re-encoded at its own size. The small GIF keeps both frames, while
    // the large one turns into a PNG.
    const Case cases[] = {
        {"1024x300 png", encoded({1024, 300}, "PNG"), QStringLiteral("image/png"), true, {1024, 300}},
        {"1025x300", encoded({1025, 300}, "PNG"), QStringLiteral("image/png"), false, {1024, 300}},
        {"3000x2", encoded({3000, 2}, "PNG"), QStringLiteral("image/png"), false, {1024, 1}},
        {"800x600 jpeg without a type", encoded({800, 600}, "JPEG"), std::nullopt, false, {800, 600}},
        {"small animated gif", gif({600, 40}, 2), QStringLiteral("image/gif"), true, {600, 40}},
        {"large animated gif", gif({2048, 40}, 2), QStringLiteral("image/gif"), false, {1024, 20}},
        {"webp", encoded({300, 200}, "WEBP"), QStringLiteral("image/webp"), true, {300, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AgentAttachment> attachment = buildAgentAttachment(c.bytes, c.mimeType);
        ASSERT_TRUE(attachment);
        // Re-encoded images are PNG whatever came in. The optional is read only for unchanged
        // images, as the JPEG case has no type.
        const QString mime = c.same ? *c.mimeType : QStringLiteral("image/png");
        EXPECT_EQ(attachment->dataUrl, QStringLiteral("data:") + mime + QStringLiteral(";base64,") +
                                           QString::fromLatin1(attachment->bytes.toBase64()));
        if (c.same) {
            EXPECT_EQ(attachment->bytes, c.bytes);
        } else {
            EXPECT_TRUE(attachment->bytes.startsWith("\x89PNG"));
        }
        EXPECT_EQ(decoded(attachment->bytes).size(), c.size);
    }
}

TEST(AgentAttachment, BytesThatMustNotBeDecodedGiveNothingButTheLogLine)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* logged;
    };
    // 16000 x 16000 stays under 16384 on each side, so only its count of 256 million pixels can
    // turn it down. Empty bytes give no attachment either, but log nothing.
    const Case cases[] = {
        {"not an image", QByteArray("hello, not an image"), "Agent attachment: could not decode image: "},
        {"a side beyond the limit", pngClaiming({20000, 10}), "more than 16384 on a side"},
        {"more pixels than may be decoded", pngClaiming({16000, 16000}), "more than may be decoded"},
        {"nothing", QByteArray(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogCapture log;
        // Tried with and without a type, since a known type lets small images through unchanged
        // and must not do so for these.
        EXPECT_FALSE(buildAgentAttachment(c.bytes, QStringLiteral("image/png")));
        EXPECT_FALSE(buildAgentAttachment(c.bytes, std::nullopt));
        if (c.logged) {
            ASSERT_FALSE(log.lines().empty());
            EXPECT_EQ(log.lines().front().rfind("Agent attachment: could not decode image: ", 0), 0u);
            EXPECT_TRUE(log.contains(c.logged)) << log.lines().front();
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
        // Called after the log has been checked, so a line of its own could not disturb the case
        // that expects none.
        EXPECT_TRUE(agentImageCover(c.bytes, {46, 46}).isNull());
    }
}

TEST(AgentAttachment, MimeTypesOfExtensions)
{
    // Upper and lower case count alike; an unknown or empty extension gives no type.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"png", QStringLiteral("image/png")},   {"JPG", QStringLiteral("image/jpeg")},
        {"jpeg", QStringLiteral("image/jpeg")}, {"WebP", QStringLiteral("image/webp")},
        {"gif", QStringLiteral("image/gif")},   {"tiff", std::nullopt},
        {"", std::nullopt},                     {"photo", std::nullopt},
    };
    for (const auto& [extension, mime] : cases)
        EXPECT_EQ(mimeTypeForImageExtension(QString::fromLatin1(extension)), mime) << extension;
}

TEST(AgentAttachment, CoversABoxCroppingTheLongerSide)
{
    // Left half red, right half blue: the cover of a square keeps the middle, both colours.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 200; x < 400; ++x)
            wide.setPixelColor(x, y, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so flat areas of the cover can be compared with the exact colours.
    wide.save(&buffer, "PNG");
    const QImage cover = agentImageCover(bytes, {46, 46});
    ASSERT_EQ(cover.size(), QSize(46, 46));
    // At a height of 46 the whole image would be 184 wide, and the middle 46 columns stand for
    // source columns 150 to 250. The colours meet at column 23, so 2 and 43 lie well clear of any
    // blending there.
    EXPECT_EQ(cover.pixelColor(2, 23), QColor(Qt::red));
    EXPECT_EQ(cover.pixelColor(43, 23), QColor(Qt::blue));
}

} // namespace
} // namespace vel
