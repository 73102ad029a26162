// Every bundled label family at the sizes labels use, at zoom 1 and 4, and markup with its halo, drawn
// offscreen into one image the way the canvas draws labels. The image is saved for a look.

#include "json/format_double.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/glyph_span.h"
#include "rendering/text/label_fonts.h"
#include "rendering/text/web_font_loader.h"
#include "render_test_support.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <iostream>

namespace vel {
namespace {

constexpr Argb kPaper = 0xFFE4E7EBu;
constexpr Argb kInk = 0xFF1E2430u;

// The bounding box of pixels that differ from the paper inside the region, in image pixels.
QRect inkBounds(const QImage& image, const QRect& region)
{
    QRect bounds;
    const QRect r = region & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (vel::testing::channelDistance(image.pixel(x, y), kPaper) > 60)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QRect pixelRegion(double x, double y, double w, double h, double zoom)
{
    return QRect(static_cast<int>(x * zoom) - 2, static_cast<int>(y * zoom) - 2, static_cast<int>(w * zoom) + 4,
                 static_cast<int>(h * zoom) + 4);
}

TEST(LabelTextGrab, EveryFamilyAtLabelSizesAndMarkupWithItsHalo)
{
    if (WebFontLoader::instance().sourceOf("Inter") != "bundled")
        GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    const std::vector<double> sizes{6.82, 9, 11};
    const auto& families = WebFontLoader::builtInFamilies();
    QImage image(1660, 580, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(kPaper));

    render_test::UiTaskHarness harness;
    GlyphDecodeCache glyphCache(harness.tasks);
    auto tube = std::make_shared<GlyphData>();
    tube->id = "glyph_grab_tube";
    tube->alias = "tube";
    tube->scale = 1.2;
    {
        QImage roundel(40, 40, QImage::Format_ARGB32);
        roundel.fill(Qt::transparent);
        QPainter p(&roundel);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xDC, 0x24, 0x1F), 7));
        p.drawEllipse(QRectF(4.5, 4.5, 31, 31));
        p.fillRect(QRectF(0, 16, 40, 8), QColor(0x10, 0x06, 0x9F));
        p.end();
        tube->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(roundel, "png")));
    }
    const std::vector<GlyphPtr> glyphs{tube};
    buildGlyphAwareSpan(":tube:", TextStyle{}, glyphs, 1.0, glyphCache);
    harness.drainUiTasks();

    struct Cell {
        double x, y, zoom;
        LabelLayoutPtr layout;
    };
    std::vector<Cell> cells;
    {
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        for (double zoom : {1.0, 4.0}) {
            const double left = zoom == 1 ? 10 : 95; // world units
            const double top = zoom == 1 ? 10 : 2.5;
            target.save();
            target.scale(zoom, zoom);
            for (std::size_t f = 0; f < families.size(); ++f) {
                for (std::size_t s = 0; s < sizes.size(); ++s) {
                    TextStyle style = googleFontStyleForFamily(families[f], s == 2 ? 700 : 400);
                    style.size = sizes[s];
                    style.colour = kInk;
                    TextSpan span{zoom == 1 ? families[f] + " " + json::formatDouble(sizes[s]) : "Bank Station", style};
                    const double x = left + s * (zoom == 1 ? 110 : 80);
                    const double y = top + f * (zoom == 1 ? 18 : 17);
                    target.drawLabel(Point(x, y), span);
                    cells.push_back({x, y, zoom, layoutLabel(span)});
                }
            }
            target.restore();
        }

        // Markup with its halo: the same layout drawn twice, first with a white stroke.
        const std::string markup = "**Bank** *Street* __under__ ~~struck~~ [#c02020]red[/] E=mc^2^ H~2~O :tube: [w300]light[/]";
        for (double zoom : {1.0, 3.0}) {
            TextStyle base = googleFontStyleForFamily("Inter");
            base.size = 11;
            base.colour = kInk;
            GlyphAwareSpan span = buildGlyphAwareSpan(markup, base, glyphs, 1.0, glyphCache);
            TextSpan halo = span.span;
            Paint stroke = Paint::stroke(Color(0xFFFFFFFFu), 2.5);
            stroke.strokeJoin = StrokeJoin::round;
            stroke.strokeCap = StrokeCap::round;
            halo.foreground = stroke;
            // The halo keeps the layout and leaves the glyphs out.
            std::vector<InlineImagePlaceholder> empty = span.placeholders;
            for (auto& p : empty) {
                p.image = QImage();
                p.picture.reset();
            }
            LabelOptions haloOptions;
            haloOptions.placeholders = empty;
            LabelOptions options;
            options.placeholders = span.placeholders;
            target.save();
            target.scale(zoom, zoom);
            const Point at(10, zoom == 1 ? 150 : 170);
            target.drawLabel(at, halo, haloOptions);
            target.drawLabel(at, span.span, options);
            target.restore();
            const auto layout = layoutGlyphAwareTextPainter(span.span, span.placeholders, TextAlign::left);
            cells.push_back({at.x, at.y, zoom, layout});
        }
    }
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const QString file = dir + "/label_text.png";
    ASSERT_TRUE(image.save(file));
    // The small sizes and the markup line at full resolution.
    ASSERT_TRUE(image.copy(0, 0, 420, 170).save(dir + "/label_text_zoom1.png"));
    ASSERT_TRUE(image.copy(0, 480, 1000, 100).save(dir + "/label_text_markup.png"));
    std::cout << "grab: " << file.toStdString() << "\n";

    // Each family label inks its box and no more (anti-aliasing and halo aside); at zoom 4 the same
    // label measures four times its width at zoom 1, as the layout is the same.
    const std::size_t perZoom = families.size() * sizes.size();
    for (std::size_t i = 0; i < perZoom; ++i) {
        for (const Cell* cell : {&cells[i], &cells[perZoom + i]}) {
            SCOPED_TRACE(std::to_string(i) + " at zoom " + std::to_string(cell->zoom));
            const QRect ink = inkBounds(image, pixelRegion(cell->x, cell->y, cell->layout->width(), cell->layout->height(), cell->zoom));
            ASSERT_FALSE(ink.isEmpty());
            EXPECT_LE(std::abs(ink.width() - cell->layout->width() * cell->zoom), 3 + 0.08 * cell->layout->width() * cell->zoom);
            EXPECT_GE(ink.top(), cell->y * cell->zoom - 1);
            EXPECT_LE(ink.bottom(), (cell->y + cell->layout->height()) * cell->zoom + 1);
        }
    }
    // The markup line: a red run, the glyph's colours in its slot, and a white halo around the text.
    const Cell& markup = cells.back();
    const QRect line = pixelRegion(markup.x, markup.y, markup.layout->width(), markup.layout->height(), markup.zoom);
    int red = 0, white = 0, blue = 0;
    for (int y = line.top(); y <= line.bottom(); ++y) {
        for (int x = line.left(); x <= line.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            red += qRed(c) > 170 && qGreen(c) < 80 && qBlue(c) < 80 ? 1 : 0;
            white += c == 0xFFFFFFFFu ? 1 : 0;
            blue += qBlue(c) > 120 && qRed(c) < 60 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 60);
    EXPECT_GT(white, 500);
    EXPECT_GT(blue, 40);
    const Rect slot = markup.layout->placeholderBoxes().back();
    EXPECT_NEAR(slot.height(), 13.2, 1e-9);
}

} // namespace
} // namespace vel
