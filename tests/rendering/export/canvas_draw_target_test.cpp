/*
 * Checks what the canvas-backed draw target puts on screen by drawing on a small white image and
 * reading pixels back. Most tests go through drawOnWhite, which stacks a painter canvas and the
 * target on that image and passes the target to a callback. The label test also draws into a
 * recording canvas, to look at the recorded operations and to compare their playback with direct
 * drawing. Pixel checks allow a small tolerance where edges or blending may round.
 */
#include "rendering/export/canvas_draw_target.h"

#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using namespace vel;
using vel::testing::channelDistance;
using vel::testing::maxImageDistance;
using vel::testing::whiteImage;

namespace {

QImage drawOnWhite(int w, int h, const std::function<void(DrawTarget&)>& draw)
{
    QImage image = whiteImage(w, h);
    QPainterCanvas canvas(image);
    CanvasDrawTarget target(canvas);
    draw(target);
    return image;
}

// Distinct grey levels along a diagonal line.
std::set<int> greyLevels(const QImage& image)
{
    // Reading red alone is enough, because black on white gives equal red, green and blue.
    std::set<int> levels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            levels.insert(qRed(image.pixel(x, y)));
    return levels;
}

TEST(CanvasDrawTarget, AntiAliasingFollowsThePaint)
{
    for (bool aa : {true, false}) {
        const QImage image = drawOnWhite(40, 40, [aa](DrawTarget& t) {
            Paint p = Paint::stroke(Color(0xFF000000u), 3);
            p.antiAlias = aa;
            t.drawLine(Point(2, 5), Point(37, 31), p);
        });
        const std::set<int> levels = greyLevels(image);
        if (aa)
            EXPECT_GT(levels.size(), 4u) << "anti-aliased edges have in-between greys";
        else
            EXPECT_EQ(levels, (std::set<int>{0, 255}));
    }
}

// At ratio 3.5 the miter tip lies at y 100 - 17.5 = 82.5 and is kept. At 4.5 it would reach 77.5,
// but that is over the limit, so the join is cut off near y 98.9.
TEST(CanvasDrawTarget, MiterJoinsBevelBeyondALimitOfFour)
{
    // Two strokes of width 10 meet at an apex; the miter reaches (w/2)·ratio above it, where
    // ratio = 1 / sin(half the angle) is what the limit is compared with.
    struct Case {
        double ratio;
        bool mitered;
    };
    for (const Case c : {Case{3.5, true}, Case{4.5, false}}) {
        const double half = std::asin(1.0 / c.ratio);
        const QImage image = drawOnWhite(200, 200, [&](DrawTarget& t) {
            DrawPath path;
            path.moveTo(100 - 150 * std::sin(half), 100 + 150 * std::cos(half));
            path.lineTo(100, 100);
            path.lineTo(100 + 150 * std::sin(half), 100 + 150 * std::cos(half));
            t.drawPath(path, Paint::stroke(Color(0xFF000000u), 10));
        });
        // Samples about a pixel and a half below the expected tip, where the miter is wide enough
        // to darken the pixel: row 84 for ratio 3.5 and row 79 for 4.5. A bevel leaves that row
        // white.
        const int tipRow = static_cast<int>(std::floor(100 - 5 * c.ratio + 1.5));
        EXPECT_EQ(qRed(image.pixel(100, tipRow)) < 200, c.mitered) << "ratio " << c.ratio;
    }
}

TEST(CanvasDrawTarget, PointsAreDotsOfTheStrokeWidth)
{
    struct Case {
        StrokeCap cap;
        bool cornerCovered; // (24, 24) lies 5.7 from the centre, outside a disc of radius 5
    };
    for (const Case c : {Case{StrokeCap::round, false}, Case{StrokeCap::square, true}}) {
        const QImage image = drawOnWhite(40, 40, [&](DrawTarget& t) {
            Paint p = Paint::stroke(Color(0xFF0000FFu), 10);
            p.strokeCap = c.cap;
            t.drawPoints(PointMode::points, {Point(19.5, 19.5)}, p);
        });
        // The point (19.5, 19.5) is the centre of pixel (19, 19), and the dot reaches 5 px from
        // it. Pixel (23, 19) is inside for both caps, pixel (26, 19) is beyond the edge at 24.5,
        // and only the diagonal pixel (23, 23) tells a square from a disc.
        EXPECT_EQ(image.pixel(19, 19), 0xFF0000FFu);
        EXPECT_EQ(image.pixel(23, 19), 0xFF0000FFu);
        EXPECT_EQ(image.pixel(23, 23) == 0xFF0000FFu, c.cornerCovered) << static_cast<int>(c.cap);
        EXPECT_EQ(image.pixel(26, 19), 0xFFFFFFFFu);
    }
}

TEST(CanvasDrawTarget, GlyphEffectTintsOnlyTheBandsCoverage)
{
    // A band: white with alpha only in a disc.
    QImage band(20, 20, QImage::Format_ARGB32_Premultiplied);
    band.fill(Qt::transparent);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if ((x - 10) * (x - 10) + (y - 10) * (y - 10) < 36)
                band.setPixel(x, y, 0xFFFFFFFFu);
    const QImage image = drawOnWhite(40, 40, [&](DrawTarget& t) {
        t.drawRect(Rect(0, 0, 40, 40), Paint::fill(Color(0xFF00FF00u)));
        // The 20 px band is stretched over 40 px, so its disc of radius 6 about (10, 10) becomes
        // one of about 12 about (20, 20). The centre turns red, while (3, 3) and (36, 20) lie
        // outside and keep the green below. The band supplies coverage only; its white must not
        // show.
        t.drawGlyphEffect(Color(0xFFFF0000u), Rect(0, 0, 40, 40), band, Rect(0, 0, 20, 20));
    });
    EXPECT_LE(channelDistance(image.pixel(20, 20), 0xFFFF0000u), 2);
    EXPECT_EQ(image.pixel(3, 3), 0xFF00FF00u);
    EXPECT_EQ(image.pixel(36, 20), 0xFF00FF00u);
}

TEST(CanvasDrawTarget, LabelIsDrawnFromGlyphRunsAndRecordedThatWay)
{
    TextSpan span;
    span.style.size = 20;
    span.style.colour = 0xFF000000u;
    span.text = "Ab";
    TextSpan tail;
    tail.text = "c";
    tail.style.colour = 0xFFFF0000u;
    tail.style.weight = 700;
    span.children.push_back(tail);

    // Equal minimum and maximum widths fix the label at 180 px, so right alignment has a known
    // edge to test against.
    LabelOptions right;
    right.textAlign = TextAlign::right;
    right.minWidth = 180;
    right.maxWidth = 180;

    RecordingCanvas rec;
    {
        CanvasDrawTarget target(rec);
        target.drawLabel(Point(10, 10), span, right);
    }
    // Recording ends after the inner block has destroyed the target that was drawing into it.
    const PicturePtr picture = rec.endRecording();
    std::size_t runs = 0;
    for (const PictureOp& op : picture->ops()) {
        ASSERT_TRUE(std::holds_alternative<picture_ops::DrawGlyphRun>(op));
        ++runs;
    }
    EXPECT_GE(runs, 2u); // one per colour at least

    // The same label drawn straight to pixels and replayed from the picture must agree to within 2
    // levels per channel.
    const QImage direct = drawOnWhite(200, 60, [&](DrawTarget& t) { t.drawLabel(Point(10, 10), span, right); });
    QImage replayed = whiteImage(200, 60);
    {
        QPainterCanvas canvas(replayed);
        picture->playback(canvas);
    }
    EXPECT_LE(maxImageDistance(direct, replayed), 2);

    // Right-aligned in 180 px from x 10: ink ends near x 190, nothing on the left half; the last glyph red.
    int minX = 200, maxX = -1;
    bool red = false;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QRgb c = direct.pixel(x, y);
            if (c == 0xFFFFFFFFu)
                continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            red = red || (qRed(c) > 200 && qGreen(c) < 60);
        }
    }
    EXPECT_GT(minX, 100);
    EXPECT_GE(maxX, 180);
    // The edge is at 10 + 180 = 190; one more column is allowed for a softened glyph edge.
    EXPECT_LE(maxX, 191);
    EXPECT_TRUE(red);
}

TEST(LabelLayout, WidthIsTheLongestLineClampedToTheBounds)
{
    TextSpan span;
    span.text = "Bank\nSt";
    span.style.size = 11;
    const auto natural = layoutLabel(span, TextAlign::left, 0, INFINITY, {});
    EXPECT_GT(natural->width(), 10);
    EXPECT_GT(natural->height(), 2 * 11); // two lines
    // The minimum width wins over the shorter natural width, and infinity as the maximum sets no
    // upper bound.
    const auto wide = layoutLabel(span, TextAlign::center, 300, INFINITY, {});
    EXPECT_DOUBLE_EQ(wide->width(), 300);
    // An empty span still yields a layout with a paragraph, just one without glyph runs.
    EXPECT_TRUE(layoutLabel(TextSpan{}, TextAlign::left, 0, INFINITY, {})->paragraph->glyphRuns().empty());
}

} // namespace
