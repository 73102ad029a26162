/*
 * Checks how stored glyph bytes become decoded assets: raster glyphs are cut to their visible
 * pixels, SVG glyphs keep a picture with its inked bounds, and failures are logged and leave
 * nothing cached. Tests start work through resolve() or ensureDecoded(), let the harness run the
 * queued tasks, then look at the cache with peek(). The revision and a count of notifications show
 * which steps the cache reports as a change. The last tests follow the effect bands hanging off an
 * asset, including through eviction.
 */
#include "core/debug_log.h"
#include "render_test_support.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/image_decoding.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace vel;
using namespace vel::render_test;

namespace {

// The format is a label stored beside the bytes and is not checked against them here, which lets a
// test pair bytes with the wrong format.
GlyphData makeGlyph(const std::string& id, const QByteArray& bytes, const std::string& format, const std::string& alias = "logo")
{
    GlyphData glyph;
    glyph.id = id;
    glyph.alias = alias;
    glyph.format = format;
    glyph.bytes = EmbeddedBytes(toStdString(bytes));
    return glyph;
}

// Both placeholders are filled in one call, so a percent sign in the body is not taken for a
// placeholder.
QByteArray svg(const QString& viewBox, const QString& body)
{
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='%1'>%2</svg>").arg(viewBox, body).toUtf8();
}

// A PNG whose header claims width × height pixels but that carries one pixel of data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::black);
    QByteArray bytes = encodeImage(pixel, "png");
    // Signature (8), IHDR length (4) and type (4), then width and height, then the chunk's CRC at 29.
    const auto put32 = [&](int at, quint32 v) {
        // PNG stores numbers with the highest byte first: 40000 is 0x9C40 and is written as 00 00
        // 9C 40.
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put32(16, width);
    put32(20, height);
    // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12. It has to
    // be computed after the new width and height are in place, or the header would be rejected as
    // corrupt before its size mattered.
    put32(29, quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17)));
    return bytes;
}

class GlyphDecodeCacheTest : public ::testing::Test {
protected:
    GlyphDecodeCacheTest()
    {
        subscription = cache.addListener([this] { ++notifications; });
    }

    // Takes the route a paint takes: request, let the work finish, look again. A null result means
    // that the decode failed and nothing was stored.
    GlyphAssetPtr decode(const GlyphData& glyph)
    {
        cache.resolve(glyph);
        harness.drainUiTasks();
        return cache.peek(glyph.id);
    }

    QImage awaitRaster(const GlyphData& glyph)
    {
        auto future = cache.ensureDecoded(glyph);
        harness.drainUiTasks();
        // Not fatal, because a fatal assertion cannot be used in a function that returns a value.
        EXPECT_TRUE(future.isReady());
        return future.value();
    }

    // The order of these members matters: the cache is built from the harness's tasks, and the
    // subscription, declared last, is destroyed before the counter and the cache.
    UiTaskHarness harness;
    GlyphDecodeCache cache{harness.tasks};
    int notifications = 0;
    Subscription subscription;
};

TEST_F(GlyphDecodeCacheTest, RasterGlyphsAreTrimmedToPixelsWithAnyAlpha)
{
    struct Case {
        const char* name;
        QImage image;
        QSize trimmed;
    };
    QImage clear = transparentImage(10, 10);
    QImage corner = transparentImage(10, 10);
    // Alpha 1 of 255 is the faintest a pixel can be while still counting as visible.
    corner.setPixel(9, 9, qRgba(255, 255, 255, 1));
    QImage ink = transparentImage(6, 5);
    // Ink at (1, 2) and (3, 3) spans columns 1 to 3 and rows 2 to 3, hence the expected 3 × 2.
    ink.setPixelColor(1, 2, QColor(10, 200, 30));
    ink.setPixelColor(3, 3, QColor(10, 200, 30, 128));
    QImage opaque(8, 4, QImage::Format_RGB32);
    opaque.fill(QColor(40, 40, 200));
    const Case cases[] = {
        {"all alpha 0 keeps its size", clear, {10, 10}},
        {"one pixel of alpha 1 in the corner", corner, {1, 1}},
        {"ink in the middle", ink, {3, 2}},
        {"opaque", opaque, {8, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GlyphAssetPtr asset = decode(makeGlyph(c.name, encodeImage(c.image, "png"), "png"));
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->image.size(), c.trimmed);
        // For a raster glyph both sizes are those after trimming; the original 10 × 10 or 6 × 5 is
        // not kept.
        EXPECT_EQ(asset->size, QSizeF(c.trimmed));
        EXPECT_EQ(asset->sourceSize, QSizeF(c.trimmed));
        EXPECT_FALSE(asset->picture);
        EXPECT_FALSE(asset->visibleBounds);
        ASSERT_TRUE(asset->effects);
        // Equal cache keys mean the two images share the same pixel data, so the effects work on
        // the trimmed image without a copy of their own.
        EXPECT_EQ(asset->effects->source().image.cacheKey(), asset->image.cacheKey());
    }
    const GlyphAssetPtr inked = cache.peek("ink in the middle");
    // The trim moved the origin to (1, 2), so the first ink pixel is now at (0, 0).
    EXPECT_EQ(inked->image.pixelColor(0, 0), QColor(10, 200, 30));

    // Nothing to cut: the very same image, no copy.
    const QImage decoded = decodeRasterImage(encodeImage(opaque, "png"));
    EXPECT_EQ(trimTransparentPadding(decoded).cacheKey(), decoded.cacheKey());
    // The bytes can be empty because the glyph is already cached under this id and is not decoded
    // again.
    EXPECT_EQ(awaitRaster(makeGlyph("opaque", {}, "png")).cacheKey(), cache.peek("opaque")->image.cacheKey());
}

TEST_F(GlyphDecodeCacheTest, EveryImporterRasterFormatDecodes)
{
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(90, 160, 20));
    for (const char* format : {"png", "jpg", "webp", "bmp"}) {
        SCOPED_TRACE(format);
        const QByteArray bytes = encodeImage(image, format);
        // Separates a format that could not be encoded from one that could not be decoded.
        ASSERT_FALSE(bytes.isEmpty());
        const GlyphAssetPtr asset = decode(makeGlyph(format, bytes, format));
        ASSERT_TRUE(asset);
        // Only the size is compared, since lossy formats need not return the exact colour.
        EXPECT_EQ(asset->image.size(), QSize(8, 4));
    }
}

TEST_F(GlyphDecodeCacheTest, RasterFailuresAreLoggedWithTheStoredFormat)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;
        const char* readerWarning; // what the image reader says on the way, if anything is asserted
    };
    // The claimed image would need 40000 × 40000 × 4 = 6.4 billion bytes. The truncated one keeps
    // the 8-byte signature, the 25-byte header chunk and 7 bytes more, so both are recognised as
    // PNG and fail only when their pixels are read.
    const Case cases[] = {
        {"svg text stored as png", svg("0 0 10 10", "<rect width='5' height='5'/>"), "Unsupported image format", nullptr},
        // Refused by the reader's allocation limit before any pixel memory is taken.
        {"decompression bomb", pngClaiming(40000, 40000), "Unable to read image data", "allocation limit"},
        {"truncated", encodeImage(QImage(4, 4, QImage::Format_RGB32), "png").left(40), "Unable to read image data", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DebugLogCapture log;
        // The message handler is a plain function pointer, so its lambda cannot capture anything;
        // a static list is what it can still reach.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
        const GlyphData glyph = makeGlyph(c.name, c.bytes, "png", "pin");
        EXPECT_FALSE(decode(glyph));
        // Restored before the fatal assertion below, which would otherwise leave the test with the
        // handler still installed.
        qInstallMessageHandler(previous);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "GlyphDecodeCache: failed to decode glyph 'pin' (" + glyph.id + ", png): " + c.error);
        if (c.readerWarning) {
            EXPECT_TRUE(warnings.join('\n').contains(c.readerWarning)) << warnings.join('\n').toStdString();
        }
        EXPECT_FALSE(cache.isDecoding(glyph.id));
        EXPECT_FALSE(decode(glyph)); // tried again, logged again
        EXPECT_EQ(log.lines().size(), 2u);
    }
    // A failed decode changes nothing a painter could draw, so it neither raises the revision nor
    // notifies.
    EXPECT_EQ(cache.revision(), 0);
    EXPECT_EQ(notifications, 0);
}

TEST_F(GlyphDecodeCacheTest, SvgGlyphsKeepTheirPictureAndInkedBounds)
{
    const GlyphAssetPtr asset =
        decode(makeGlyph("rect", svg("0 0 100 50", "<rect x='10' y='10' width='20' height='10' fill='black'/>"), "svg"));
    ASSERT_TRUE(asset);
    EXPECT_TRUE(asset->image.isNull());
    ASSERT_TRUE(asset->picture);
    // The source size stays that of the view box, while the size further down is that of the ink:
    // 30 − 10 = 20 by 20 − 10 = 10.
    EXPECT_EQ(asset->sourceSize, QSizeF(100, 50));
    ASSERT_TRUE(asset->visibleBounds);
    const QRectF inked = *asset->visibleBounds;
    EXPECT_NEAR(inked.left(), 10, 0.2);
    EXPECT_NEAR(inked.top(), 10, 0.2);
    EXPECT_NEAR(inked.right(), 30, 0.2);
    EXPECT_NEAR(inked.bottom(), 20, 0.2);
    // Twice the tolerance of a single edge, because both edges may be off by 0.2.
    EXPECT_NEAR(asset->size.width(), 20, 0.4);
    EXPECT_NEAR(asset->size.height(), 10, 0.4);
    EXPECT_EQ(asset->effects->source().picture, asset->picture);
    EXPECT_EQ(cache.revision(), 1);
    EXPECT_EQ(notifications, 1);

    // No ink: the whole view box counts as visible.
    const GlyphAssetPtr blank = decode(makeGlyph("blank", svg("0 0 24 12", ""), "svg"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank->visibleBounds, QRectF(0, 0, 24, 12));
    EXPECT_EQ(blank->size, QSizeF(24, 12));
}

TEST_F(GlyphDecodeCacheTest, AnEmptyViewBoxFailsAndEnsureDecodedReportsIt)
{
    DebugLogCapture log;
    const GlyphData glyph = makeGlyph("flat", svg("0 0 0 24", "<rect width='5' height='5'/>"), "svg", "bar");
    EXPECT_FALSE(decode(glyph));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "GlyphDecodeCache: failed to decode glyph 'bar' (flat, svg): svg reported an empty viewBox (QSizeF(0, 24))");
    EXPECT_FALSE(cache.contains("flat"));

    // The failure was not remembered, so this decodes afresh and logs a second line. The future's
    // own error names the glyph and leaves the cause to the log.
    auto awaited = cache.ensureDecoded(glyph);
    harness.drainUiTasks();
    EXPECT_EQ(failureOf(awaited), "GlyphDecodeCache.ensureDecoded: decode of flat failed, see log above");
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(GlyphDecodeCacheTest, EnsureDecodedRastersAnSvgOnceAndSharesItsPictureAndBands)
{
    const GlyphData glyph = makeGlyph("dot", svg("0 0 40 40", "<circle cx='20' cy='20' r='10' fill='red'/>"), "svg");
    const GlyphAssetPtr before = decode(glyph);
    ASSERT_TRUE(before);
    const QImage first = awaitRaster(glyph);
    // The ink is 20 units across; it is drawn at 512 / 20 pixels a unit and trimmed to the disc.
    EXPECT_NEAR(first.width(), 512, 2);
    EXPECT_NEAR(first.height(), 512, 2);
    EXPECT_EQ(first.pixelColor(first.width() / 2, first.height() / 2), QColor(Qt::red));

    const GlyphAssetPtr after = cache.peek("dot");
    // The asset is replaced rather than changed, so whoever holds the earlier one keeps it as it
    // was. Picture and effects are carried over, which keeps bands already built.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->image.cacheKey(), first.cacheKey());
    EXPECT_EQ(after->picture, before->picture);
    EXPECT_EQ(after->effects, before->effects);
    // Adding the raster to a glyph that is already decoded does not count as a change: one
    // revision and one notification, both from the first decode.
    EXPECT_EQ(cache.revision(), 1);
    EXPECT_EQ(notifications, 1);

    auto second = cache.ensureDecoded(glyph);
    // Ready without draining any task, because the raster is now part of the cached asset.
    EXPECT_TRUE(second.isReady());
    EXPECT_EQ(second.value().cacheKey(), first.cacheKey());
}

// An SVG glyph is rasterised for export uniformly scaled, never cropped to one pixel per unit.
TEST_F(GlyphDecodeCacheTest, ExportRastersScaleTheWholeViewBox)
{
    struct Case {
        const char* name;
        QString viewBox;
        QString body;
        QSize size;
    };
    // The strip is scaled by 2048 / 3000, so its height of 10 becomes 6.8 and rounds to 7. The
    // icon is scaled by 512 / 24, so its 12 units of ink become 256 pixels after the trim.
    const Case cases[] = {
        {"a wide strip keeps its far end", "0 0 3000 10",
         "<rect width='100' height='10'/><rect x='2900' width='100' height='10'/>", {2048, 7}},
        {"a one-unit view box gets detail", "0 0 1 1", "<rect width='1' height='1'/>", {512, 512}},
        {"a small icon, trimmed to its ink", "0 0 24 24", "<rect width='24' height='12'/>", {512, 256}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage raster = awaitRaster(makeGlyph(c.name, svg(c.viewBox, c.body), "svg"));
        EXPECT_EQ(raster.size(), c.size);
        // Opaque pixels at both ends show that the raster reaches from the first ink to the last;
        // a cropped strip would lose the rectangle at 2900.
        EXPECT_EQ(qAlpha(raster.pixel(0, raster.height() / 2)), 255);
        EXPECT_EQ(qAlpha(raster.pixel(raster.width() - 1, raster.height() / 2)), 255);
    }
    // The scale aims at 512 pixels for the longer side of the ink and is held back so that the
    // whole view box stays within 2048. In the second case 512 / 20 would make the box 2560 wide,
    // so it is limited to 2048 × 1024 and the ink comes out about 410 wide.
    EXPECT_EQ(svgExportRasterSize(QSizeF(3000, 10), QRectF(0, 0, 3000, 10)), QSize(2048, 7));
    EXPECT_EQ(svgExportRasterSize(QSizeF(100, 50), QRectF(10, 10, 20, 10)), QSize(2048, 1024));
    EXPECT_EQ(svgExportRasterSize(QSizeF(0.4, 0.4), QRectF(0, 0, 0.4, 0.4)), QSize(512, 512));
}

TEST_F(GlyphDecodeCacheTest, EnsureDecodedOfAnSvgJoinsThePaintsDecode)
{
    const GlyphData glyph = makeGlyph("star", svg("0 0 10 10", "<rect width='10' height='10'/>"), "svg");
    // Starts the decode and returns nothing yet. The two calls below arrive while it is pending,
    // and a revision of 1 at the end shows that they joined it.
    EXPECT_FALSE(cache.resolve(glyph));
    auto first = cache.ensureDecoded(glyph);
    auto second = cache.ensureDecoded(glyph);
    harness.drainUiTasks();
    EXPECT_EQ(cache.revision(), 1);
    EXPECT_EQ(first.value().cacheKey(), second.value().cacheKey());
    EXPECT_EQ(cache.peek("star")->image.cacheKey(), first.value().cacheKey());
}

TEST_F(GlyphDecodeCacheTest, BandsNotifyTheCacheOnceAndKeepItsRevision)
{
    QImage square(20, 20, QImage::Format_ARGB32);
    square.fill(Qt::black);
    const GlyphAssetPtr asset = decode(makeGlyph("sq", encodeImage(square, "png"), "png"));
    ASSERT_TRUE(asset);
    // The glyph's own decode has already notified once; from here the count is about bands.
    notifications = 0;

    auto a = asset->effects->ensureBand(10, 10, 0, 2);
    auto b = asset->effects->ensureBand(10, 10, 0, 2);
    EXPECT_TRUE(asset->effects->resolveBand(10, 10, 0, 2).isNull()); // still building: no second build
    harness.drainUiTasks();
    EXPECT_EQ(notifications, 1);
    // Still the 1 from decoding the glyph, so a finished band asks for a repaint without making
    // the glyph look changed.
    EXPECT_EQ(cache.revision(), 1);
    EXPECT_EQ(a.value().cacheKey(), b.value().cacheKey());
    EXPECT_EQ(asset->effects->resolveBand(10, 10, 0, 2).cacheKey(), a.value().cacheKey());
    EXPECT_EQ(cache.bandHost()->readyBytes(), std::size_t(a.value().sizeInBytes()));
}

// Eviction releases the bands, but what a paint borrowed stays usable, and a band build that ends after
// the eviction completes without storing anything.
TEST_F(GlyphDecodeCacheTest, EvictionDisposesBandsWithoutBreakingBorrowers)
{
    QImage square(20, 20, QImage::Format_ARGB32);
    square.fill(Qt::black);
    const GlyphAssetPtr asset = decode(makeGlyph("sq", encodeImage(square, "png"), "png"));
    ASSERT_TRUE(asset);
    auto ready = asset->effects->ensureBand(10, 10, 0, 2);
    harness.drainUiTasks();
    // Left undrained on purpose, so that this build is still pending when the glyph is evicted.
    auto late = asset->effects->ensureBand(12, 12, 0, 2);

    GlyphImageCache& store = cache; // what the document store calls
    // An empty set of ids to keep evicts every glyph.
    store.evictExcept({});
    EXPECT_FALSE(cache.contains("sq"));
    EXPECT_EQ(asset->effects->bandCount(), 0u);
    EXPECT_EQ(cache.bandHost()->readyBytes(), 0u);
    // The test's own pointer keeps the asset alive, so its image outlives the cache entry.
    EXPECT_EQ(asset->image.size(), QSize(20, 20));
    notifications = 0;

    // Lets the late build end. Its future still delivers an image to whoever waits, but the band
    // is not stored and nobody is notified.
    harness.drainUiTasks();
    EXPECT_TRUE(late.isReady());
    EXPECT_FALSE(late.value().isNull());
    EXPECT_EQ(asset->effects->bandCount(), 0u);
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(cache.revision(), 1);
}

} // namespace
