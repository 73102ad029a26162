#include "rendering/canvas/path_bytes.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/piece_strokes.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/text.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/painter_environment.h"
#include "rendering/text/glyph_paragraph.h"
#include "rendering/text/label_fonts.h"

#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace vel {
namespace {

using testing::describe;
using testing::maxImageDistance;
using testing::whiteImage;

TextStyle labelStyle(double size, Argb colour = 0xFF000000u)
{
    TextStyle style = googleFontStyleForFamily("Inter");
    style.size = size;
    style.colour = colour;
    return style;
}

TextSpan textSpan(std::string text, TextStyle style = {})
{
    TextSpan span;
    span.text = std::move(text);
    span.style = std::move(style);
    return span;
}

TextSpan slotSpan()
{
    TextSpan span;
    span.placeholder = true;
    return span;
}

// "A ", one slot, " B" at size 20.
TextSpan labelWithSlot()
{
    TextSpan span = textSpan("", labelStyle(20));
    span.children = {textSpan("A "), slotSpan(), textSpan(" B")};
    return span;
}

QImage solidImage(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// A picture in a 40 × 20 unit box that paints red only inside (10, 5) - (30, 15).
PicturePtr redBarPicture()
{
    RecordingCanvas rec;
    rec.drawRect(Rect(10, 5, 30, 15), Paint::fill(Color(0xFFFF0000u)));
    return rec.endRecording();
}

QImage drawLabelOnWhite(const TextSpan& span, const LabelOptions& options, Point origin = {10, 10})
{
    QImage image = whiteImage(160, 80);
    QPainterCanvas canvas(image);
    CanvasDrawTarget target(canvas);
    target.drawLabel(origin, span, options);
    return image;
}

Rect slotBox(const TextSpan& span, const LabelOptions& options, Point origin = {10, 10})
{
    const Rect box = layoutLabel(span, options.textAlign, 0, INFINITY, options.placeholders)->placeholderBoxes().at(0);
    return Rect(box.left + origin.x, box.top + origin.y, box.right + origin.x, box.bottom + origin.y);
}

// Two lines with a descender, in the foreground paint.
TextSpan twoLineLabel(double size, bool underline, const Paint& foreground)
{
    TextStyle style = labelStyle(size);
    if (underline)
        style.decoration = TextDecoration{true, false};
    TextSpan span = textSpan("Bankside Qg\nStation", style);
    span.foreground = foreground;
    return span;
}

QRgb pixelAt(const QImage& image, double x, double y) { return image.pixel(static_cast<int>(x), static_cast<int>(y)); }

TEST(DrawLabelTest, EachPlaceholderRecordFillsItsBox)
{
    InlineImagePlaceholder image;
    image.image = solidImage(4, 2, Qt::red);
    InlineImagePlaceholder faded = image;
    faded.opacity = 0.5;
    InlineImagePlaceholder tinted = image;
    tinted.tint = Color(0xFF0000FFu);
    InlineImagePlaceholder svg;
    svg.picture = redBarPicture();
    svg.sourceSize = QSizeF(40, 20);
    svg.visibleBounds = Rect(10, 5, 30, 15);
    InlineImagePlaceholder wholeSvg = svg;
    wholeSvg.visibleBounds.reset();
    InlineImagePlaceholder empty;

    struct Case {
        const char* name;
        InlineImagePlaceholder record;
        QRgb left;   // an eighth into the box
        QRgb centre; // at its centre
    };
    const Case cases[] = {
        {"image stretched", image, 0xFFFF0000u, 0xFFFF0000u},
        {"image at half opacity", faded, 0xFFFF8080u, 0xFFFF8080u},
        {"tinted silhouette", tinted, 0xFF0000FFu, 0xFF0000FFu},
        {"picture's visible bounds onto the box", svg, 0xFFFF0000u, 0xFFFF0000u},
        {"whole picture onto the box", wholeSvg, 0xFFFFFFFFu, 0xFFFF0000u},
        {"empty record", empty, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.record.width = 40;
        c.record.height = 20;
        LabelOptions options;
        options.placeholders = {c.record};
        const TextSpan span = labelWithSlot();
        const QImage out = drawLabelOnWhite(span, options);
        const Rect box = slotBox(span, options);
        EXPECT_NEAR(box.width(), 40, 1e-9);
        const QRgb left = pixelAt(out, box.left + box.width() / 8, box.top + box.height() / 2);
        const QRgb centre = pixelAt(out, box.left + box.width() / 2, box.top + box.height() / 2);
        EXPECT_LE(testing::channelDistance(left, c.left), 3) << describe(left);
        EXPECT_LE(testing::channelDistance(centre, c.centre), 3) << describe(centre);
        // Nothing spills out of the box.
        EXPECT_EQ(pixelAt(out, box.left + box.width() / 2, box.top - 2), 0xFFFFFFFFu);
        EXPECT_EQ(pixelAt(out, box.left + box.width() / 2, box.bottom + 2), 0xFFFFFFFFu);
    }
}

TEST(DrawLabelTest, ScriptTextIsDrawnAtItsBoxTopLeftInItsStyle)
{
    InlineImagePlaceholder script;
    script.scriptText = "2";
    script.scriptStyle = labelStyle(12, 0xFF00A000u);
    const auto measured = layoutLabel(textSpan("2", *script.scriptStyle));
    script.width = measured->width();
    script.height = measured->height();
    script.alignment = PlaceholderAlignment::baseline;
    script.baseline = TextBaseline::alphabetic;
    script.baselineOffset = measured->paragraph->firstBaseline() + 7;
    LabelOptions options;
    options.placeholders = {script};
    const TextSpan span = labelWithSlot();
    const QImage out = drawLabelOnWhite(span, options);
    const Rect box = slotBox(span, options);
    int green = 0;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            if (qGreen(c) > qRed(c) + 60) {
                ++green;
                EXPECT_TRUE(x >= std::floor(box.left) - 1 && x <= box.right + 1 && y >= std::floor(box.top) - 1 && y <= box.bottom + 1)
                    << x << "," << y;
            }
        }
    }
    EXPECT_GT(green, 5);
}

int inkedPixels(const QImage& image, const std::function<bool(QRgb)>& counts)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += counts(image.pixel(x, y)) ? 1 : 0;
    return n;
}

TEST(DrawLabelTest, AForegroundPaintDrawsOutlinesAndOverridesColours)
{
    TextSpan plain = textSpan("", labelStyle(24));
    plain.children = {textSpan("Bank "), textSpan("St", labelStyle(24, 0xFFFF0000u))};
    TextSpan halo = plain;
    Paint stroke = Paint::stroke(Color(0xFF0000FFu), 4);
    stroke.strokeJoin = StrokeJoin::round;
    halo.foreground = stroke;

    RecordingCanvas rec;
    {
        CanvasDrawTarget target(rec);
        target.drawLabel(Point(10, 10), halo);
    }
    const PicturePtr picture = rec.endRecording();
    for (const PictureOp& op : picture->ops())
        EXPECT_TRUE(std::holds_alternative<picture_ops::DrawPath>(op));

    const QImage filled = drawLabelOnWhite(plain, {});
    const QImage stroked = drawLabelOnWhite(halo, {});
    const auto isRed = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; };
    const auto isBlue = [](QRgb c) { return qBlue(c) > 200 && qRed(c) < 80; };
    const auto isInk = [](QRgb c) { return c != 0xFFFFFFFFu; };
    EXPECT_GT(inkedPixels(filled, isRed), 20);
    EXPECT_EQ(inkedPixels(stroked, isRed), 0); // the span's colour is ignored under the foreground
    EXPECT_GT(inkedPixels(stroked, isBlue), inkedPixels(filled, isInk)); // a 4-wide stroke covers more
}

TEST(DrawLabelTest, AnErasingForegroundCutsTheGlyphsOutOfALayer)
{
    TextSpan span = textSpan("II", labelStyle(40));
    Paint erase = Paint::fill(Color(0xFFFFFFFFu));
    erase.blendMode = BlendMode::dstOut;
    span.foreground = erase;
    const auto layout = layoutLabel(span);

    QImage image = testing::clearImage(100, 80);
    {
        QPainterCanvas canvas(image);
        canvas.saveLayer(Rect(0, 0, 100, 80), Paint());
        canvas.drawRect(Rect(0, 0, 100, 80), Paint::fill(Color(0xFF000000u)));
        CanvasDrawTarget(canvas).drawLabel(Point(10, 10), span);
        canvas.restore();
    }
    // Inside the glyphs the layer is cut out; beside the text it stays black.
    const QPainterPath outline = layout->paragraph->runOutline(0).translated(10, 10);
    int inside = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 100; ++x) {
            if (!outline.contains(QRectF(x - 0.5, y - 0.5, 2, 2)))
                continue;
            ++inside;
            EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
        }
    }
    EXPECT_GT(inside, 40);
    EXPECT_EQ(image.pixel(95, 75), 0xFF000000u);
}

TEST(DrawLabelTest, DecorationsAreDrawnInTheRunsColour)
{
    TextStyle underlined = labelStyle(20, 0xFFFF0000u);
    underlined.decoration = TextDecoration{true, false};
    const TextSpan span = textSpan("a a a", underlined);
    const auto layout = layoutLabel(span);
    const QImage out = drawLabelOnWhite(span, {});
    const GlyphParagraph::DecorationLine line = layout->paragraph->decorationLines().at(0);
    // The underline runs under the spaces too.
    const double y = 10 + (line.rect.top + line.rect.bottom) / 2;
    int red = 0;
    for (int x = static_cast<int>(10 + line.rect.left) + 1; x < 10 + line.rect.right - 1; ++x)
        red += qRed(out.pixel(x, static_cast<int>(y))) > 200 && qGreen(out.pixel(x, static_cast<int>(y))) < 120 ? 1 : 0;
    EXPECT_GE(red, static_cast<int>(line.rect.width()) - 3);
}

TEST(DrawLabelTest, TheDisplayListKeepsThePreparedLayout)
{
    const TextSpan span = textSpan("Bank Station", labelStyle(11));
    InlineImagePlaceholder glyph;
    glyph.image = solidImage(2, 2, Qt::blue);
    glyph.width = glyph.height = 11;
    TextSpan withGlyph = labelWithSlot();
    LabelOptions options;
    options.placeholders = {glyph};

    const auto paintFrame = [&](Canvas& canvas) {
        CanvasDrawTarget target(canvas);
        target.drawLabel(Point(5, 5), span);
        target.drawLabel(Point(5, 30), withGlyph, options);
    };
    QImage first = whiteImage(160, 80);
    {
        QPainterCanvas canvas(first);
        paintFrame(canvas);
    }
    // A second paint of the same frame lays nothing out, nor does recording and replaying it.
    const auto before = GlyphParagraph::layoutCount();
    QImage second = whiteImage(160, 80);
    {
        QPainterCanvas canvas(second);
        paintFrame(canvas);
    }
    RecordingCanvas rec;
    paintFrame(rec);
    const PicturePtr picture = rec.endRecording();
    QImage replayed = whiteImage(160, 80);
    {
        QPainterCanvas canvas(replayed);
        picture->playback(canvas);
    }
    EXPECT_EQ(GlyphParagraph::layoutCount(), before);
    EXPECT_EQ(maxImageDistance(first, second), 0);
    EXPECT_LE(maxImageDistance(first, replayed), 2);
}

// Halos and cut-outs stroke or fill the runs' outlines: wherever the label goes, and whether the target lays
// it out or is handed the layout made before, the pixels are those of the outline moved there by hand.
TEST(DrawLabelTest, OutlinesDrawnAtTheOriginMatchTheOutlineMovedThere)
{
    Paint halo = Paint::stroke(Color(0xFF0000FFu), 2.5);
    halo.strokeJoin = StrokeJoin::round;
    const Paint thinTranslucent = Paint::stroke(Color(0x80FF0000u), 1);
    Paint erase = Paint::fill(Color(0xFFFFFFFFu));
    erase.blendMode = BlendMode::dstOut;
    struct Case {
        const char* name;
        Paint paint;
        Point origin;
    };
    const Case cases[] = {
        {"halo at zero", halo, {0, 0}},
        {"halo at a fraction", halo, {10.25, 7.5}},
        {"translucent stroke", thinTranslucent, {12, 30.75}},
        {"erasing fill", erase, {3.5, 20}},
    };
    for (const Case& c : cases) {
        for (const bool handed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (handed ? ", layout handed over" : ", laid out by the target"));
            TextSpan span = textSpan("Bank\nSt", labelStyle(18));
            span.foreground = c.paint;
            LabelOptions options;
            if (handed)
                options.laidOut = layoutLabel(span);
            const QPainterPath moved = layoutLabel(span)->paragraph->runOutline(0).translated(c.origin.x, c.origin.y);
            QImage reference = whiteImage(160, 80);
            {
                QPainterCanvas canvas(reference);
                canvas.drawPath(moved, c.paint);
            }
            EXPECT_EQ(maxImageDistance(drawLabelOnWhite(span, options, c.origin), reference), 0);
            // Again, from the kept outline.
            EXPECT_EQ(maxImageDistance(drawLabelOnWhite(span, options, c.origin), reference), 0);
        }
    }
}

// A stroked label is filled from its glyphs' kept strokes moved into place; under any transform that is what
// a stroke of the whole outline draws, but for rounding in the last bits of a coordinate. Thin strokes are
// left to Qt's own stroker. Each draw starts with no kept images, so the label is drawn, not copied.
TEST(DrawLabelTest, StrokesFromKeptGlyphStrokesMatchAStrokeOfTheWholeOutline)
{
    constexpr int kTolerance = 8;      // per channel
    constexpr int kMostDiffering = 12; // pixels that differ at all
    struct Case {
        const char* name;
        double size;
        double width;
        StrokeJoin join;
        QTransform transform;
        bool underline;
    };
    const Case cases[] = {
        {"halo, unscaled", 18, 2.5, StrokeJoin::round, QTransform(), false},
        {"ring, scaled down", 14, 4, StrokeJoin::round, QTransform::fromScale(0.6, 0.6), false},
        {"halo, scaled up", 11, 2.5, StrokeJoin::round, QTransform::fromScale(2.3, 2.3), false},
        {"miter, turned", 16, 3, StrokeJoin::miter, QTransform().translate(30, 0).rotate(25).scale(1.5, 1.5), false},
        {"bevel, stretched", 16, 2, StrokeJoin::bevel, QTransform::fromScale(1.5, 0.8), true},
        {"wide, far down", 30, 6, StrokeJoin::miter, QTransform::fromScale(0.3, 0.3), false},
        {"thin, left to Qt", 18, 1.5, StrokeJoin::round, QTransform::fromScale(0.5, 0.5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paint stroke = Paint::stroke(Color(0xC02050F0u), c.width);
        stroke.strokeJoin = c.join;
        const TextSpan span = twoLineLabel(c.size, c.underline, stroke);
        const Point origin(7.3, 5.6);
        const QPainterPath whole = layoutLabel(span)->paragraph->runOutline(0).translated(origin.x, origin.y);
        const auto draw = [&](const std::function<void(Canvas&)>& paint) {
            resetPainterProcessState();
            QImage image = whiteImage(240, 120);
            QPainterCanvas canvas(image);
            canvas.concat(c.transform);
            paint(canvas);
            return image;
        };
        const QImage reference = draw([&](Canvas& canvas) { canvas.drawPath(whole, stroke); });
        const QImage label = draw([&](Canvas& canvas) { CanvasDrawTarget(canvas).drawLabel(origin, span); });
        int differing = 0;
        int worst = 0;
        for (int y = 0; y < reference.height(); ++y) {
            for (int x = 0; x < reference.width(); ++x) {
                const int d = testing::channelDistance(reference.pixel(x, y), label.pixel(x, y));
                differing += d > 0 ? 1 : 0;
                worst = std::max(worst, d);
            }
        }
        EXPECT_LE(worst, kTolerance);
        EXPECT_LE(differing, kMostDiffering);
        EXPECT_GT(maxImageDistance(reference, whiteImage(240, 120)), 100); // something was drawn
    }
}

// A distance band's mask takes a label's fill from its glyph pieces moved into place, not from the whole
// outline: the band must come out as the one around the whole outline filled.
TEST(DrawLabelTest, ABandAroundALabelFilledFromItsPiecesMatchesOneAroundItsWholeOutline)
{
    // Per channel. The pieces give the whole outline's edges to the bit; a band magnifies any difference in
    // coverage (a sliver of an edge moves a distance by up to half a pixel), so none is let through.
    constexpr int kTolerance = 0;
    struct Case {
        const char* name;
        double size;
        QTransform transform;
        bool underline;
    };
    const Case cases[] = {
        {"unscaled", 18, QTransform(), false},
        {"scaled down, underlined", 14, QTransform::fromScale(0.6, 0.6), true},
        {"scaled up", 11, QTransform::fromScale(2.3, 2.3), false},
        {"turned, underlined", 16, QTransform().translate(40, 0).rotate(25).scale(1.5, 1.5), true},
        {"turned", 16, QTransform().translate(40, 0).rotate(25).scale(1.5, 1.5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paint fill = Paint::fill(Color(0xFF000000u));
        fill.blendMode = BlendMode::dstOver; // as a ring's mask is drawn: outlines, not the font's glyph images
        const TextSpan span = twoLineLabel(c.size, c.underline, fill);
        const Point origin(7.3, 5.6);
        const QPainterPath whole = layoutLabel(span)->paragraph->runOutline(0, origin);
        const auto band = [&](const std::function<void(Canvas&)>& mask) {
            resetPainterProcessState();
            QImage image = whiteImage(240, 120);
            QPainterCanvas canvas(image);
            canvas.concat(c.transform);
            EXPECT_TRUE(canvas.fillDistanceBand(Rect(0, 0, 160, 80), 1.5, 3, Color(0xFF2050F0u), mask));
            return image;
        };
        const QImage reference = band([&](Canvas& mask) { mask.drawPath(whole, fill); });
        const QImage fromPieces = band([&](Canvas& mask) { CanvasDrawTarget(mask).drawLabel(origin, span); });
        EXPECT_LE(maxImageDistance(reference, fromPieces), kTolerance);
        EXPECT_GT(maxImageDistance(reference, whiteImage(240, 120)), 100); // a band was drawn
    }
}

// A recording keeps a stroked label's glyph pieces and not its whole outline (a large map keeps thousands of
// such pictures), and its replay draws what drawing the label there draws: from the pieces' strokes, from a
// kept copy on the next frame, or from the outline made again where Qt strokes it whole.
TEST(DrawLabelTest, AKeptPictureHoldsTheStrokesPartsAndReplaysAsTheLabelDrawn)
{
    struct Case {
        const char* name;
        double width;
        double scale;
        bool underline;
    };
    const Case cases[] = {
        {"halo from the pieces", 2.5, 1.0, false},
        {"underlined, scaled up", 2.5, 1.7, true},
        {"thin once scaled down, stroked by Qt", 2.5, 0.3, false},
        {"a device pixel wide", 1.0, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPainterProcessState();
        TextStyle style = labelStyle(18);
        if (c.underline)
            style.decoration = TextDecoration{true, false};
        TextSpan span = textSpan("Bankside Qg\nStation", style);
        Paint halo = Paint::stroke(Color(0xFF2050F0u), c.width);
        halo.strokeJoin = StrokeJoin::round;
        span.foreground = halo;
        const Point origin(6.3, 4.6);
        RecordingCanvas recording;
        CanvasDrawTarget(recording).drawLabel(origin, span);
        const PicturePtr picture = recording.endRecording();
        const QPainterPath whole = layoutLabel(span)->paragraph->runOutline(0, origin);
        EXPECT_LT(picture->approxBytes() * 4, approxPathBytes(whole));

        const auto draw = [&](const std::function<void(Canvas&)>& paint) {
            QImage image = whiteImage(300, 140);
            QPainterCanvas canvas(image);
            canvas.scale(c.scale, c.scale);
            paint(canvas);
            return image;
        };
        const QImage direct = draw([&](Canvas& canvas) { CanvasDrawTarget(canvas).drawLabel(origin, span); });
        EXPECT_GT(maxImageDistance(direct, whiteImage(300, 140)), 100); // something was drawn
        // Three frames: the third copies what the second kept.
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            EXPECT_LE(maxImageDistance(draw([&](Canvas& canvas) { picture->playback(canvas); }), direct), 2);
        }
    }
    resetPainterProcessState();
}

// Each glyph is stroked once for a pen: the same label elsewhere, or another with the same letters, is
// filled from what was kept, while another pen strokes them afresh.
TEST(DrawLabelTest, AGlyphIsStrokedOncePerPen)
{
    resetPainterProcessState();
    Paint halo = Paint::stroke(Color(0xFFFFFFFFu), 2.5);
    halo.strokeJoin = StrokeJoin::round;
    const auto strokesFor = [&](const std::string& text, Point origin, const Paint& paint) {
        TextSpan span = textSpan(text, labelStyle(16));
        span.foreground = paint;
        const std::uint64_t before = pieceStrokeCount();
        QImage image = whiteImage(200, 60);
        QPainterCanvas canvas(image);
        CanvasDrawTarget(canvas).drawLabel(origin, span);
        return pieceStrokeCount() - before;
    };
    EXPECT_EQ(strokesFor("Bank", Point(5, 5), halo), 4u);
    EXPECT_EQ(strokesFor("Bank", Point(20.5, 9.25), halo), 0u);
    EXPECT_EQ(strokesFor("knaB", Point(5, 5), halo), 0u);
    EXPECT_EQ(strokesFor("Banks", Point(5, 5), halo), 1u);
    Paint ring = halo;
    ring.strokeWidth = 4;
    EXPECT_EQ(strokesFor("Bank", Point(5, 5), ring), 4u);
    resetPainterProcessState();
}

// A paragraph's kept outlines go with it, so a later paragraph at the same address cannot find them.
TEST(DrawLabelTest, KeptOutlinesGoWithTheirParagraph)
{
    ParagraphCache::instance().clear();
    const std::size_t before = GlyphParagraph::outlineCacheBytes();
    {
        TextSpan span = textSpan("Outline kept", labelStyle(17.5));
        Paint stroke = Paint::stroke(Color(0xFF000000u), 2);
        span.foreground = stroke;
        drawLabelOnWhite(span, {}, {4, 6});
        EXPECT_GT(GlyphParagraph::outlineCacheBytes(), before);
        ParagraphCache::instance().clear();
    }
    EXPECT_EQ(GlyphParagraph::outlineCacheBytes(), before);
}

// A halo too thin to be filled from glyph strokes is drawn once from a buffer the next label reuses: the
// cache keeps nothing for it, while a wider one is kept for the next frame.
TEST(DrawLabelTest, OnlyStrokesFilledFromGlyphStrokesKeepTheirOutlines)
{
    struct Case {
        const char* name;
        double width;
        double scale;
        bool kept;
    };
    const Case cases[] = {
        {"a device pixel wide", 1.0, 1.0, false},
        {"thin once scaled down", 2.5, 0.3, false},
        {"wider than a device pixel", 2.5, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPainterProcessState();
        TextSpan span = textSpan("Bank St", labelStyle(18));
        span.foreground = Paint::stroke(Color(0xFF0000FFu), c.width);
        QImage image = whiteImage(160, 80);
        QPainterCanvas canvas(image);
        canvas.scale(c.scale, c.scale);
        CanvasDrawTarget(canvas).drawLabel(Point(4, 6), span);
        EXPECT_EQ(GlyphParagraph::outlineCacheBytes() > 0, c.kept);
        EXPECT_GT(maxImageDistance(image, whiteImage(160, 80)), 100); // something was drawn
    }
    resetPainterProcessState();
}

// An outline built in the reused buffer stays whole while the buffer is reused for the next one, and each is
// the outline the cache would have kept.
TEST(DrawLabelTest, AnOutlineForOneStrokeOutlivesTheNext)
{
    resetPainterProcessState();
    const GlyphParagraphPtr bank = layoutLabel(textSpan("Bank", labelStyle(18)))->paragraph;
    TextStyle underlined = labelStyle(12);
    underlined.decoration = TextDecoration{true, false};
    const GlyphParagraphPtr station = layoutLabel(textSpan("Station Road", underlined))->paragraph;
    const GlyphParagraphPtr blank = layoutLabel(textSpan(" ", labelStyle(12)))->paragraph;

    const GlyphParagraph::Outline first = bank->runOutlineForOneStroke(0, {3, 4});
    const GlyphParagraph::Outline second = station->runOutlineForOneStroke(0, {1.5, 2});
    const GlyphParagraph::Outline empty = blank->runOutlineForOneStroke(0, {1, 1});
    EXPECT_EQ(GlyphParagraph::outlineCacheBytes(), 0u);
    EXPECT_EQ(first.parts->pieces.size(), 4u);
    EXPECT_EQ(second.parts->rects.size(), 1u); // the underline
    EXPECT_TRUE(empty.path.isEmpty());
    EXPECT_EQ(first.path, bank->runOutline(0, {3, 4}));
    EXPECT_EQ(second.path, station->runOutline(0, {1.5, 2}));
    EXPECT_EQ(empty.path, blank->runOutline(0, {1, 1}));
    // Kept now: the kept outline itself is handed out.
    const GlyphParagraph::Outline again = bank->runOutlineForOneStroke(0, {3, 4});
    EXPECT_EQ(again.parts, bank->runOutlineInParts(0, {3, 4}).parts);
    resetPainterProcessState();
}

} // namespace
} // namespace vel
