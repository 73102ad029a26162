// A raster and an SVG glyph decoded by the cache, each drawn over its white halo band on a dark
// background, the way a station label draws them. Saved to $VEL_GRAB_DIR (or the temp folder) to look at.

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/glyph_decode_cache.h"
#include "render_test_support.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::render_test;

namespace {

GlyphData makeGlyph(const std::string& id, const QByteArray& bytes, const std::string& format)
{
    GlyphData glyph;
    glyph.id = id;
    glyph.format = format;
    glyph.bytes = EmbeddedBytes(toStdString(bytes));
    return glyph;
}

QByteArray discPng()
{
    QImage disc = transparentImage(40, 40);
    QPainter p(&disc);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE3, 0x20, 0x17));
    p.drawEllipse(QRectF(0, 0, 40, 40));
    p.end();
    return encodeImage(disc, "png");
}

const QByteArray kStar = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>"
                         "<polygon points='50,5 61,38 95,38 67,59 78,92 50,72 22,92 33,59 5,38 39,38' fill='#3a78d4'/></svg>";

constexpr QRgb kBackground = 0xFF202428;

// The band image covers the glyph box plus its padding (half the band pixels: they are at twice the
// device resolution).
void drawWithHalo(QPainter& p, const GlyphDecodedAsset& asset, const QRectF& box, const QImage& band)
{
    const double pad = (band.width() / 2.0 - box.width()) / 2.0;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(box.adjusted(-pad, -pad, pad, pad), band);
    if (asset.picture) {
        const QRectF inked = *asset.visibleBounds;
        QPainterCanvas canvas(p);
        canvas.translate(box.left(), box.top());
        canvas.scale(box.width() / inked.width(), box.height() / inked.height());
        canvas.translate(-inked.left(), -inked.top());
        canvas.drawPicture(*asset.picture);
    } else {
        p.drawImage(box, asset.image);
    }
}

} // namespace

TEST(GlyphHaloGrab, RasterAndSvgGlyphsOverWhiteBandsOnADarkBackground)
{
    UiTaskHarness harness;
    GlyphDecodeCache cache(harness.tasks);
    const GlyphData disc = makeGlyph("disc", discPng(), "png");
    const GlyphData star = makeGlyph("star", kStar, "svg");
    cache.resolve(disc);
    cache.resolve(star);
    harness.drainUiTasks();
    const GlyphAssetPtr discAsset = cache.peek("disc");
    const GlyphAssetPtr starAsset = cache.peek("star");
    ASSERT_TRUE(discAsset && starAsset);

    const QRectF discBox(40, 36, 48, 48);
    const QSizeF starSize = starAsset->size.scaled(48, 48, Qt::KeepAspectRatio);
    const QRectF starBox(QPointF(150, 36), starSize);
    auto discBand = discAsset->effects->ensureBand(discBox.height(), discBox.width(), 0, 4);
    auto starBand = starAsset->effects->ensureBand(starBox.height(), starBox.width(), 0, 4);
    harness.drainUiTasks();

    QImage canvas(240, 120, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(kBackground);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        drawWithHalo(p, *discAsset, discBox, discBand.value());
        drawWithHalo(p, *starAsset, starBox, starBand.value());
    }
    const QString path = qEnvironmentVariable("VEL_GRAB_DIR", QDir::tempPath()) + "/glyph_halos.png";
    canvas.save(path);

    const auto near = [&](QPointF at, QRgb expected, int tolerance) {
        const QColor c = canvas.pixelColor(at.toPoint());
        const QColor e = QColor::fromRgb(expected);
        return std::abs(c.red() - e.red()) <= tolerance && std::abs(c.green() - e.green()) <= tolerance &&
               std::abs(c.blue() - e.blue()) <= tolerance;
    };
    const QPointF discCentre = discBox.center();
    EXPECT_TRUE(near(discCentre, 0xFFE32017, 4));
    EXPECT_TRUE(near(discCentre + QPointF(24 + 2, 0), 0xFFFFFFFF, 16));  // 2 px outside the disc: the band
    EXPECT_TRUE(near(discCentre + QPointF(0, -(24 + 2)), 0xFFFFFFFF, 16));
    EXPECT_TRUE(near(discCentre + QPointF(24 + 7, 0), kBackground, 4)); // past the band
    // The star's top tip sits on the top edge of its box.
    const QPointF tip(starBox.center().x(), starBox.top());
    EXPECT_TRUE(near(tip + QPointF(0, 12), 0xFF3A78D4, 4));
    EXPECT_TRUE(near(tip + QPointF(0, -2), 0xFFFFFFFF, 24));
    EXPECT_TRUE(near(tip + QPointF(0, -8), kBackground, 4));
    EXPECT_TRUE(near(QPointF(120, 60), kBackground, 0)); // between the glyphs
}
