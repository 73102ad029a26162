/*
 * Draws through QPainterCanvas into small in-memory images and reads the pixels back, judging them
 * against fixed colours or against the same scene made another way: by plain QPainter, on a larger
 * image, or through an ordinary layer. Each canvas usually lives in an inner block, so its
 * destructor has closed open layers and finished painting before pixels are read. The layer pool,
 * kept layers and path rasterisations have counters that outlive one canvas, so tests reset them
 * first or compare a count before and after. Where rows of a table share such a store, their order
 * is part of the test.
 */
#include "rendering/canvas/qpainter_canvas.h"

#include "rendering/canvas/path_raster_cache.h"
#include "rendering/painter_environment.h"
#include "rendering/pixel_support.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <functional>
#include <optional>
#include <numbers>

using namespace vel;
using vel::testing::channelDistance;
using vel::testing::describe;
using vel::testing::whiteImage;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kRed = 0xFFFF0000u;
constexpr QRgb kBlue = 0xFF0000FFu;

// The paint comes in by value, so the caller's own paint keeps its blend mode; one stroke can
// serve both a plain draw and a clearing draw.
Paint withBlend(Paint paint, BlendMode mode)
{
    paint.blendMode = mode;
    return paint;
}

// Paint for closing a layer at a given opacity. The black is only a carrier for the alpha: the
// cases below expect blue at 0.5 over white to give 7F7FFF, with no darkening from it.
Paint layerAlpha(double alpha)
{
    return Paint::fill(withAlpha(Color(0xFF000000u), alpha));
}

// The coordinates index stored pixels, not canvas units, so under a pixel ratio of 2 canvas point
// (45, 45) is checked at (90, 90). The tolerance is the largest channelDistance allowed; 0 is for
// colours that need no rounding.
struct PixelCheck {
    int x;
    int y;
    QRgb expected;
    int tolerance;
};

// One scene and the pixels that prove it. The size is in stored pixels, whatever the pixel ratio,
// and draw gets a fresh canvas over a white image.
struct LayerCase {
    const char* name;
    QSize size;
    double devicePixelRatio;
    std::function<void(QPainterCanvas&)> draw;
    std::vector<PixelCheck> checks;
};

class LayerCases : public ::testing::TestWithParam<LayerCase> {};

// Runs once for each entry of kLayerCases. The instantiation gives no name generator, so gtest
// numbers the runs; the case's own name shows up through the failure message.
TEST_P(LayerCases, CompositesAsAGroup)
{
    const LayerCase& c = GetParam();
    QImage image = whiteImage(c.size.width(), c.size.height());
    // The ratio has to be on the image before the canvas opens it, since a painter takes its
    // device scale when it begins.
    image.setDevicePixelRatio(c.devicePixelRatio);
    {
        // The block ends the canvas before the first pixel is read, so a layer still open has been
        // composited by then.
        QPainterCanvas canvas(image);
        c.draw(canvas);
    }
    for (const PixelCheck& check : c.checks) {
        const QRgb got = image.pixel(check.x, check.y);
        EXPECT_LE(channelDistance(got, check.expected), check.tolerance)
            << c.name << " at (" << check.x << "," << check.y << "): got " << describe(got) << ", expected "
            << describe(check.expected);
    }
}

const LayerCase kLayerCases[] = {
    {"clear inside a layer only clears the layer",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // The hole must show the white under the layer. Had the clear reached the image itself,
         // (30, 30) would read as transparent instead of white.
         canvas.saveLayer(Rect(0, 0, 100, 100), Paint());
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
         canvas.drawRect(Rect(20, 20, 40, 40), withBlend(Paint::fill(Color(kBlue)), BlendMode::clear));
         canvas.restore();
     },
     {{30, 30, kWhite, 0}, {10, 10, kRed, 0}, {50, 50, kRed, 0}}},
    {"a layer at alpha 0.5 holding blue",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // Pixel (50, 50) lies in both rectangles and (20, 20) only in the first, yet both expect
         // 255 * 0.5 = 7F in red and green. If the alpha went onto each draw, the overlap would
         // get two coats and fall to about 3F.
         canvas.saveLayer(Rect(0, 0, 100, 100), layerAlpha(0.5));
         canvas.drawRect(Rect(10, 10, 90, 90), Paint::fill(Color(kBlue)));
         canvas.drawRect(Rect(30, 30, 70, 70), Paint::fill(Color(kBlue))); // overlap stays one coat
         canvas.restore();
     },
     {{50, 50, 0xFF7F7FFFu, 2}, {20, 20, 0xFF7F7FFFu, 2}, {5, 5, kWhite, 0}}},
    {"the same under a rotation",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // The probes hold at this angle without exact edges: (50, 25) is about 25 from the
         // centre, inside the half side of 30 and clear of the small square, while (2, 2) is about
         // 67 away, past the corner distance of 42.4.
         canvas.translate(50, 50);
         canvas.rotate(std::numbers::pi / 6);
         canvas.saveLayer(Rect(-30, -30, 30, 30), layerAlpha(0.5));
         canvas.drawRect(Rect(-30, -30, 30, 30), Paint::fill(Color(kBlue)));
         canvas.drawRect(Rect(-10, -10, 10, 10), Paint::fill(Color(kBlue)));
         canvas.restore();
     },
     {{50, 50, 0xFF7F7FFFu, 2}, {50, 25, 0xFF7F7FFFu, 2}, {2, 2, kWhite, 0}}},
    {"bounds are device pixels at a pixel ratio of 2",
     {200, 200},
     2.0,
     [](QPainterCanvas& canvas) {
         // Bounds of 50 units become 100 stored pixels at ratio 2. The red rectangle would fill
         // all 200, so the white at (110, 110) and (150, 40) shows that the layer's bounds cut its
         // content.
         canvas.saveLayer(Rect(0, 0, 50, 50), Paint());
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
         canvas.restore();
     },
     {{90, 90, kRed, 0}, {110, 110, kWhite, 0}, {150, 40, kWhite, 0}}},
    {"a layer keeps the clip it was opened under",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // Pixel (25, 25) lies within the circle's bounding square, 20 to 80, but about 35 from
         // the centre with a radius of 30. It stays white only if the layer keeps the clip's shape
         // and not merely its bounds.
         QPainterPath circle;
         circle.addEllipse(QPointF(50, 50), 30, 30);
         canvas.clipPath(circle);
         canvas.saveLayer(Rect(0, 0, 100, 100), Paint());
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
         canvas.restore();
     },
     {{50, 50, kRed, 0}, {25, 25, kWhite, 0}, {5, 50, kWhite, 0}}},
    {"a clip set inside the layer ends with it",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         canvas.saveLayer(Rect(0, 0, 100, 100), Paint());
         // This clip belongs to the layer's save level, so restore must drop it: the blue
         // rectangle drawn afterwards starts at x = 60, wholly beyond the clip's right edge at 50.
         canvas.clipRect(Rect(0, 0, 50, 100));
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
         canvas.restore();
         canvas.drawRect(Rect(60, 0, 100, 10), Paint::fill(Color(kBlue)));
     },
     {{25, 50, kRed, 0}, {75, 50, kWhite, 0}, {80, 5, kBlue, 0}}},
    {"nested layers multiply their alphas",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // Black arrives at 0.5 * 0.5 = 0.25, which leaves white at 255 * 0.75 = 191, or BF.
         canvas.saveLayer(Rect(0, 0, 100, 100), layerAlpha(0.5));
         canvas.saveLayer(Rect(0, 0, 100, 100), layerAlpha(0.5));
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(0xFF000000u)));
         canvas.restore();
         canvas.restore();
     },
     {{50, 50, 0xFFBFBFBFu, 2}}},
    {"an empty layer under srcOver changes nothing",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // A transparent source under srcOver leaves the destination as it was, so this layer may
         // be composited or skipped with the same result.
         canvas.saveLayer(Rect(10, 10, 30, 30), withBlend(Paint(), BlendMode::srcOver));
         canvas.restore();
     },
     {{20, 20, kWhite, 0}}},
    {"an empty layer under srcIn clears its bounds only",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // Here an empty layer can't be skipped: srcIn replaces the destination with the source
         // scaled by the destination's alpha, and an empty source makes that transparent. The
         // effect must stop at the layer's bounds, hence the white probes at 5 and 40 on either
         // side of 10 to 30.
         canvas.saveLayer(Rect(10, 10, 30, 30), withBlend(Paint(), BlendMode::srcIn));
         canvas.restore();
     },
     {{20, 20, 0x00000000u, 0}, {5, 5, kWhite, 0}, {40, 40, kWhite, 0}}},
    {"a layer closed with dstOut erases what it holds",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
         // dstOut keeps the destination times one minus the layer's alpha. The opaque blue half
         // erases the red without leaving any blue, and the empty half has alpha 0 and leaves the
         // red alone.
         canvas.saveLayer(Rect(0, 0, 100, 100), withBlend(Paint(), BlendMode::dstOut));
         canvas.drawRect(Rect(0, 0, 50, 100), Paint::fill(Color(kBlue)));
         canvas.restore();
     },
     {{25, 50, 0x00000000u, 0}, {75, 50, kRed, 0}}},
    {"a layer outside the clip draws nothing",
     {100, 100},
     1.0,
     [](QPainterCanvas& canvas) {
         // The clip and the layer's bounds don't meet, so there is nothing to draw into. The saves
         // inside must still be counted: three openings are matched by three restores, after which
         // the blue rectangle has to draw again, still under the 10 by 10 clip.
         canvas.clipRect(Rect(0, 0, 10, 10));
         canvas.saveLayer(Rect(50, 50, 90, 90), Paint());
         canvas.save();
         canvas.saveLayer(Rect(50, 50, 90, 90), Paint());
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
         canvas.restore();
         canvas.restore();
         canvas.restore();
         canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kBlue)));
     },
     {{5, 5, kBlue, 0}, {60, 60, kWhite, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Layers, LayerCases, ::testing::ValuesIn(kLayerCases));

TEST(QPainterCanvas, HugeLayerAllocatesNoMoreThanTheImage)
{
    // The statistics belong to the shared pool, so an earlier test's larger allocation would
    // otherwise still be counted here.
    resetLayerPool();
    QImage image = whiteImage(100, 100);
    {
        QPainterCanvas canvas(image);
        // The bounds are a million units wide over a 100 pixel image; the layer's image has to be
        // sized by what can show, not by what was asked for.
        canvas.saveLayer(Rect(-500000, 0, 500000, 100), Paint());
        canvas.drawRect(Rect(-500000, 40, 500000, 60), Paint::fill(Color(kRed)));
        canvas.restore();
    }
    const LayerPoolStats stats = layerPoolStats();
    EXPECT_LE(stats.largestAllocation.width(), 100);
    EXPECT_LE(stats.largestAllocation.height(), 100);
    // Cutting the layer down must not shift its content: the band from 40 to 60 still lands on row
    // 50.
    EXPECT_EQ(image.pixel(50, 50), kRed);
}

TEST(QPainterCanvas, LayerIsClampedToTheClip)
{
    resetLayerPool();
    QImage image = whiteImage(100, 100);
    {
        QPainterCanvas canvas(image);
        canvas.clipRect(Rect(10, 10, 30, 30));
        canvas.saveLayer(Rect(0, 0, 100, 100), Paint());
        // Asked while the layer is open, as the rectangle describes the current one. The clip from
        // 10 to 30 lies inside the bounds 0 to 100, so it alone decides: origin (10, 10), size 20
        // by 20.
        EXPECT_EQ(canvas.currentLayerRect(), QRect(10, 10, 20, 20));
        canvas.restore();
    }
}

TEST(QPainterCanvas, ReusedLayerImageStartsClear)
{
    resetLayerPool();
    QImage image = whiteImage(100, 100);
    {
        QPainterCanvas canvas(image);
        // The first layer fills its image, then is composited at alpha 0 (leaving no trace).
        canvas.saveLayer(Rect(0, 0, 100, 100), layerAlpha(0.0));
        canvas.drawRect(Rect(0, 0, 100, 100), Paint::fill(Color(kRed)));
        canvas.restore();
        // A smaller layer takes the same pooled image.
        canvas.saveLayer(Rect(0, 0, 80, 80), Paint());
        // The blue covers only 70 to 80, so the rest of the second layer shows whatever the reused
        // image held when it was handed out.
        canvas.drawRect(Rect(70, 70, 80, 80), Paint::fill(Color(kBlue)));
        canvas.restore();
    }
    // One allocation proves that the second layer really reused the first one's image; without
    // that the colour checks would say nothing about clearing. Red left over from the first layer
    // would turn (20, 20) red.
    EXPECT_EQ(layerPoolStats().allocations, 1u);
    EXPECT_EQ(image.pixel(20, 20), kWhite);
    EXPECT_EQ(image.pixel(75, 75), kBlue);
    EXPECT_EQ(image.pixel(90, 90), kWhite);
}

TEST(QPainterCanvas, UnbalancedSavesAreClosedAtTheEnd)
{
    QImage image = whiteImage(20, 20);
    {
        QPainterCanvas canvas(image);
        canvas.restore(); // nothing to restore: ignored
        canvas.saveLayer(Rect(0, 0, 20, 20), layerAlpha(0.5));
        canvas.save();
        canvas.drawRect(Rect(0, 0, 20, 20), Paint::fill(Color(0xFF000000u)));
        // The count starts at 1, and saveLayer and save add one each. The stray restore above must
        // leave the base at 1, or this would not be 3.
        EXPECT_EQ(canvas.saveCount(), 3);
    }
    // Nobody called restore, so the black reaches the image only if the canvas closes its layer
    // when destroyed. At alpha 0.5 over white it gives 7F.
    EXPECT_LE(channelDistance(image.pixel(10, 10), 0xFF7F7F7Fu), 2);
}

// A canvas can also sit on a painter the caller already owns. It starts from that painter's
// transform and has to hand the painter back as it found it.
TEST(QPainterCanvas, BorrowedPainterStateIsRestored)
{
    QImage image = whiteImage(40, 40);
    QPainter painter(&image);
    painter.translate(10, 10);
    {
        QPainterCanvas canvas(painter);
        // Adds to the painter's own shift: 10 + 5 puts the square at 15 to 25, so (20, 20) is red
        // and (12, 12) is untouched.
        canvas.translate(5, 5);
        canvas.saveLayer(Rect(0, 0, 10, 10), Paint());
        canvas.drawRect(Rect(0, 0, 10, 10), Paint::fill(Color(kRed)));
        canvas.restore();
    }
    EXPECT_EQ(painter.worldTransform(), QTransform::fromTranslate(10, 10));
    // The canvas did not open this painter, so the test ends it itself before reading the image.
    painter.end();
    EXPECT_EQ(image.pixel(20, 20), kRed);
    EXPECT_EQ(image.pixel(12, 12), kWhite);
}

} // namespace

// A kept layer draws what the same layer draws: under whole-pixel moves of the view (however rounded) it
// is composited from its image; a scale change, a moved place within a pixel or other content draw it afresh; a clip that
// cuts it, or a turned view, draws an ordinary layer.
TEST(QPainterCanvas, KeptLayerDrawsWhatTheLayerDraws)
{
    // Antialiased strokes and a cut: every pixel of the edges depends on the transform.
    const auto content = [](Canvas& c) {
        QPainterPath curve;
        curve.moveTo(2, 30);
        curve.cubicTo(20, 2, 40, 58, 62, 12);
        c.drawPath(curve, Paint::stroke(Color(0xFF2050D0u), 7));
        // The cut removes the middle of the stroke within the layer, letting the backdrop show
        // once the layer is composited. dstOut uses only the source's alpha, so the white never
        // appears.
        Paint cut = Paint::stroke(Color(0xFFFFFFFFu), 2.5);
        cut.blendMode = BlendMode::dstOut;
        c.drawPath(curve, cut);
        c.drawCircle(Point(40, 40), 9.3, Paint::fill(Color(0x80FF0000u)));
    };
    const Rect bounds(-4, -4, 70, 60);
    // Placement of the layer for one frame, with the turn in radians and the clip in the layer's
    // own units. The flag depends on what earlier views left behind, so a row can't be moved or
    // removed on its own.
    struct View {
        const char* name;
        double scale;
        Point shift;
        double turn;
        std::optional<Rect> clip;
        bool drawsAfresh; // after the views before it
    };
    // From the first place to (37.25, 5.5) is a move of (27, -15), whole pixels, so the image is
    // reused; 37.5 changes the fraction from .25 to .5 and needs a new one. The first place comes
    // back after two other drawings and must still be held. In the last two rows false does not
    // mean a copy: an ordinary layer is drawn, which the counter leaves out.
    const View views[] = {
        {"first", 1.5, {10.25, 20.5}, 0, std::nullopt, true},
        {"again", 1.5, {10.25, 20.5}, 0, std::nullopt, false},
        {"moved by whole pixels", 1.5, {37.25, 5.5}, 0, std::nullopt, false},
        {"moved by whole pixels, with rounding errors", 1.5, {37.25 + 1e-11, 5.5 - 1e-11}, 0, std::nullopt, false},
        {"moved within a pixel", 1.5, {37.5, 5.5}, 0, std::nullopt, true},
        {"scaled", 2.25, {10.25, 20.5}, 0, std::nullopt, true},
        {"clip outside the layer", 1.5, {10.25, 20.5}, 0, Rect(-100, -100, 300, 300), false},
        {"clip cutting the layer", 1.5, {10.25, 20.5}, 0, Rect(0, 0, 30, 30), false},
        {"turned", 1.5, {80, 20.5}, 0.4, std::nullopt, false},
    };
    // The key stands for the content. All views share it, so only the placement can cause another
    // drawing.
    KeptLayerKey key;
    key.add(std::uint64_t{1});
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        // Paints one frame, the same in both modes but for how the layer is drawn. The image is
        // new each time, so a reuse can only come from what is kept outside the canvas.
        const auto frame = [&](bool kept) {
            QImage image = whiteImage(220, 200);
            QPainterCanvas canvas(image);
            // A coloured band under part of the layer, so that translucent edges and the cut are
            // compared over green as well as over white.
            canvas.drawRect(Rect(0, 60, 220, 90), Paint::fill(Color(0xFF40C040u)));
            canvas.translate(v.shift.x, v.shift.y);
            canvas.scale(v.scale, v.scale);
            canvas.rotate(v.turn);
            // Set after the transform, so the clip is in the layer's units: -100 to 300 contains
            // the bounds, whereas 0 to 30 cuts through them.
            if (v.clip)
                canvas.clipRect(*v.clip, false);
            if (kept) {
                canvas.drawKeptLayer(bounds, key, content);
            } else {
                canvas.saveLayer(bounds, Paint());
                content(canvas);
                canvas.restore();
            }
            return image;
        };
        const QImage layered = frame(false);
        // Read after the ordinary frame and just before the kept one, so the difference belongs to
        // the kept frame alone.
        const std::uint64_t draws = keptLayerDrawCount();
        const QImage kept = frame(true);
        EXPECT_LE(vel::testing::maxImageDistance(kept, layered), 1);
        EXPECT_EQ(keptLayerDrawCount() - draws, v.drawsAfresh ? 1u : 0u);
    }
    // Other content under another key is drawn afresh.
    KeptLayerKey other;
    // Same content, bounds and placement as the first view; only the key differs. A count of 1
    // shows that the key takes part in the match, where ignoring it would give 0.
    other.add(std::uint64_t{2});
    QImage image = whiteImage(220, 200);
    QPainterCanvas canvas(image);
    canvas.translate(10.25, 20.5);
    canvas.scale(1.5, 1.5);
    const std::uint64_t draws = keptLayerDrawCount();
    canvas.drawKeptLayer(bounds, other, content);
    EXPECT_EQ(keptLayerDrawCount() - draws, 1u);

    // Small layers of a view, as many as the label rings of a large map's stations: a repaint draws none
    // of them afresh.
    const auto manyLayers = [&] {
        QImage view = whiteImage(220, 200);
        QPainterCanvas many(view);
        many.scale(0.1, 0.1);
        // The layers share one place and differ only in i, so each needs an entry of its own, and
        // the leading 3 keeps them apart from keys 1 and 2. At scale 0.1 the 74 by 64 bounds
        // shrink to about 7 by 6 pixels.
        for (std::uint64_t i = 0; i < 2500; ++i) {
            KeptLayerKey each;
            each.add(std::uint64_t{3}).add(i);
            many.drawKeptLayer(bounds, each, content);
        }
    };
    manyLayers();
    // Taken after the first pass has filled the store. The second pass adds nothing only if all
    // 2500 entries are still held at its end.
    const std::uint64_t before = keptLayerDrawCount();
    manyLayers();
    EXPECT_EQ(keptLayerDrawCount() - before, 0u);
}

namespace {

// A shape reaching far beyond a small clip, drawn twice: onto a 2000 px image that holds all of it, and
// onto a 100 px image that shows the part around (950, 950) of the first through a clip. Inside the clip
// both must agree; outside it the small image stays white.
struct FarReachingCase {
    // Scenes are written around (0, 0), which becomes (1000, 1000) on the large image and (50, 50)
    // on the small one. The clip then shows about -30 to 30 on both axes.
    const char* name;
    std::function<void(QPainterCanvas&)> draw;
    bool inLayer = false;
};

// Starts on the axis, then alternates between plus and minus the amplitude. It stops at the last
// whole step that fits: from -900 to 900 by 37 makes 48 steps and ends at 876.
QPainterPath zigzag(double from, double to, double step, double amplitude)
{
    QPainterPath path;
    path.moveTo(from, 0);
    bool up = true;
    for (double x = from + step; x <= to; x += step, up = !up)
        path.lineTo(x, up ? amplitude : -amplitude);
    return path;
}

Paint strokeOf(QRgb colour, double width, StrokeCap cap, StrokeJoin join)
{
    Paint paint = Paint::stroke(Color(colour), width);
    paint.strokeCap = cap;
    paint.strokeJoin = join;
    return paint;
}

} // namespace

TEST(QPainterCanvas, FarReachingStrokesAndClipPolygonsDrawOnlyWhatShowsButAllOfIt)
{
    const std::vector<FarReachingCase> cases{
        {"mitred zigzag through the window",
         [](QPainterCanvas& c) {
             c.drawPath(zigzag(-900, 900, 37, 30), strokeOf(kBlue, 12, StrokeCap::butt, StrokeJoin::miter));
         }},
        {"round-capped line ending just outside the window",
         [](QPainterCanvas& c) {
             // Points at x = -31 and 36 are outside the visible 30, but nearer to it than the half
             // width of 7, so the join and the round cap reach back in. Cutting by the points
             // alone would lose ink.
             QPainterPath p;
             p.moveTo(-900, -20);
             p.lineTo(-400, 10);
             p.lineTo(-31, 10);
             p.lineTo(36, 8);
             c.drawPath(p, strokeOf(kRed, 14, StrokeCap::round, StrokeJoin::round));
         }},
        {"square caps and a wave of curves",
         [](QPainterCanvas& c) {
             // Curves meet every 60 units, one pair at x = 0, so a join between two curves falls
             // in the middle of the window.
             QPainterPath p;
             p.moveTo(-900, 0);
             for (double x = -900; x < 900; x += 60)
                 p.cubicTo(x + 20, -45, x + 40, 45, x + 60, 0);
             c.drawPath(p, strokeOf(kBlue, 9, StrokeCap::square, StrokeJoin::bevel));
         }},
        {"closed ring with one side through the window",
         [](QPainterCanvas& c) {
             // Only the side at y = -10 shows; the other three are 700 or more away. Leaving those
             // out must not change the visible side.
             QPainterPath p;
             p.moveTo(-800, -10);
             p.lineTo(800, -10);
             p.lineTo(800, 700);
             p.lineTo(-800, 700);
             p.closeSubpath();
             c.drawPath(p, strokeOf(kRed, 16, StrokeCap::butt, StrokeJoin::miter));
         }},
        // Closed outlines starting in the window: cut far off, their start must keep its join.
        {"closed ring starting at a mitred corner in the window",
         [](QPainterCanvas& c) {
             QPainterPath p;
             p.moveTo(-12, -9);
             p.lineTo(800, -9);
             p.lineTo(800, 700);
             p.lineTo(-12, 700);
             p.closeSubpath();
             c.drawPath(p, strokeOf(kRed, 16, StrokeCap::butt, StrokeJoin::miter));
         }},
        {"rounded outline closed by its own line, starting at a bevelled corner",
         [](QPainterCanvas& c) {
             QPainterPath p;
             // The last line returns to the starting point and there is no closeSubpath. The
             // meeting at (-6, 4) is in view, and the small image must draw it as the large one
             // does although the far curves are out of sight.
             p.moveTo(-6, 4);
             p.lineTo(-6, -700);
             p.cubicTo(-6, -760, 60, -760, 60, -800);
             p.lineTo(700, -800);
             p.lineTo(700, 30);
             p.cubicTo(500, 30, 100, 30, 20, 12);
             p.lineTo(-6, 4);
             c.drawPath(p, strokeOf(kBlue, 14, StrokeCap::butt, StrokeJoin::bevel));
         }},
        {"closed loop of curves with a mitred point in the window",
         [](QPainterCanvas& c) {
             QPainterPath p;
             // The loop leaves (0, 0) to the right and comes back from below, which puts a sharp
             // corner right at the origin.
             p.moveTo(0, 0);
             p.cubicTo(200, -60, 500, -60, 700, 0);
             p.cubicTo(900, 60, 900, 500, 600, 500);
             p.cubicTo(300, 500, 0, 350, 0, 0);
             p.closeSubpath();
             c.drawPath(p, strokeOf(kRed, 12, StrokeCap::butt, StrokeJoin::miter));
         }},
        {"translucent path crossing itself inside the window",
         [](QPainterCanvas& c) {
             // The path crosses itself within the window at alpha 0x80. A stroke is one coat, so
             // cutting it into pieces and blending each would darken the crossings.
             QPainterPath p;
             p.moveTo(-900, -25);
             p.lineTo(25, 25);
             p.lineTo(25, -25);
             p.lineTo(-25, 25);
             p.lineTo(900, 600);
             c.drawPath(p, strokeOf(0x800000FFu, 11, StrokeCap::butt, StrokeJoin::miter));
         }},
        {"half-plane clip around a small layer",
         [](QPainterCanvas& c) {
             // The long edge passes y = 1 at x = 0 and changes by only about 0.012 over the 60
             // visible pixels. Cutting the polygon must keep that edge nearly exact, since one
             // level of coverage is about 0.004 of a pixel.
             QPainterPath half;
             half.moveTo(-20480, 5);
             half.lineTo(20480, -3);
             half.lineTo(20480, 20480);
             half.lineTo(-20480, 20480);
             half.closeSubpath();
             c.clipPath(half);
             c.drawCircle(Point(0, 0), 28, Paint::fill(Color(kRed)));
         },
         true},
        {"shapes placed far off in a turned and scaled frame land in the window",
         [](QPainterCanvas& c) {
             // Large coordinates may still be in view once transformed. The rectangle's x from
             // 3950 to 4010 becomes -25 to 5 after the shift and the halving, and the quarter turn
             // lays that along y; its y from -40 to 30 becomes x from 20 to -15. Judging by
             // untransformed numbers would drop it.
             c.rotate(std::numbers::pi / 2);
             c.scale(0.5, 0.5);
             c.translate(-4000, 0);
             // (4000, 0) here is the origin of the window's frame.
             c.drawRect(Rect(3950, -40, 4010, 30), Paint::fill(Color(kBlue)));
             c.drawPath(zigzag(3000, 5000, 40, 20), strokeOf(kRed, 8, StrokeCap::butt, StrokeJoin::miter));
         }},
        {"long stroke inside a small layer",
         [](QPainterCanvas& c) {
             c.drawPath(zigzag(-900, 900, 53, 12), strokeOf(kRed, 7, StrokeCap::round, StrokeJoin::miter));
         },
         true},
    };
    // Covers pixels 20 to 79 on both axes, a margin of 20 on each side in which any ink is an
    // error.
    const QRect window(20, 20, 60, 60); // in the small image
    for (const FarReachingCase& k : cases) {
        // The case drawn at the origin the placement sets up, inside a layer when the case asks for one.
        const auto render = [&k](QImage& image, const std::function<void(QPainterCanvas&)>& place) {
            QPainterCanvas canvas(image);
            place(canvas);
            // Opened after the placement, so the layer's bounds of -30 to 30 match the visible
            // window on both images.
            if (k.inLayer)
                canvas.saveLayer(Rect(-30, -30, 30, 30), Paint());
            k.draw(canvas);
            if (k.inLayer)
                canvas.restore();
        };
        QImage whole = whiteImage(2000, 2000);
        render(whole, [](QPainterCanvas& canvas) { canvas.translate(1000, 1000); });
        QImage part = whiteImage(100, 100);
        render(part, [&window](QPainterCanvas& canvas) {
            // QRect's right() and bottom() name the last pixel inside, 79 here, so 1 is added to
            // get the edge at 80. The clip comes before the shift and is therefore in image
            // pixels.
            canvas.clipRect(Rect(window.left(), window.top(), window.right() + 1, window.bottom() + 1), false);
            canvas.translate(50, 50);
        });
        int worst = 0, outside = 0, inked = 0;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                if (window.contains(x, y)) {
                    // The two origins are 1000 and 50, so pixel (x, y) of the small image matches
                    // (950 + x, 950 + y) of the large one.
                    const QRgb expected = whole.pixel(950 + x, 950 + y);
                    worst = std::max(worst, channelDistance(part.pixel(x, y), expected));
                    inked += expected != kWhite;
                } else {
                    outside += part.pixel(x, y) != kWhite;
                }
            }
        }
        // Two blank windows would agree perfectly, so the large image must show enough ink for the
        // comparison to mean something.
        EXPECT_GT(inked, 40) << k.name << ": the case draws into the window";
        EXPECT_LE(worst, 1) << k.name;
        EXPECT_EQ(outside, 0) << k.name;
    }
}

// Flat-ended lines that go on from one another are one stroke: no seam where they meet (Qt's line rasteriser
// blends each line on its own). Each case is drawn through the canvas and compared with Qt stroking the path
// the lines make together; lines that do not go on (a gap, a turn, a doubling back) stay as they are.
TEST(QPainterCanvas, FlatEndedLinesThatGoOnDrawWithoutASeam)
{
    // The lines as they are given to the canvas, and the polylines they amount to once joined.
    // Where nothing may be joined, both lists are the same.
    struct SeamCase {
        const char* name;
        std::vector<std::pair<QPointF, QPointF>> lines;
        std::vector<std::vector<QPointF>> together; // the polylines the lines make
        QRgb colour;
        QPoint seam; // a pixel on the first meeting, inked full in an opaque colour
    };
    // Meetings at a fraction such as 100.5 expose a seam: each line covers half of pixel 100, and
    // two separate blends of one half give 0.75 of the colour instead of all of it. A case without
    // a seam leaves that point null.
    const std::vector<SeamCase> cases{
        {"horizontal, meeting mid-pixel",
         {{{10, 50}, {100.5, 50}}, {{100.5, 50}, {190, 50}}},
         {{{10, 50}, {190, 50}}},
         kRed,
         {100, 50}},
        {"diagonal in three pieces",
         {{{10, 10}, {60.3, 60.3}}, {{60.3, 60.3}, {120.7, 120.7}}, {{120.7, 120.7}, {180, 180}}},
         {{{10, 10}, {180, 180}}},
         kBlue,
         {60, 60}},
        {"translucent, then a turn that stays two lines",
         {{{10, 80}, {90.5, 80}}, {{90.5, 80}, {150, 80}}, {{150, 80}, {150, 180}}},
         {{{10, 80}, {150, 80}}, {{150, 80}, {150, 180}}},
         0x800000FFu,
         {90, 80}},
        {"the first drawn the other way",
         {{{100.5, 60}, {10, 60}}, {{100.5, 60}, {190, 60}}},
         {{{190, 60}, {10, 60}}},
         kRed,
         {100, 60}},
        {"going on from a line further back in the path",
         {{{10, 120}, {100.5, 120}}, {{30, 160}, {170, 160}}, {{100.5, 120}, {190, 120}}},
         {{{10, 120}, {190, 120}}, {{30, 160}, {170, 160}}},
         kBlue,
         {100, 120}},
        {"a gap and a doubling back stay apart",
         {{{10, 40}, {80, 40}}, {{81, 40}, {150, 40}}, {{150, 40}, {120, 40}}},
         {{{10, 40}, {80, 40}}, {{81, 40}, {150, 40}}, {{150, 40}, {120, 40}}},
         kRed,
         {}},
    };
    for (const SeamCase& k : cases) {
        // Each line begins with its own moveTo, even where it starts at the last line's end. The
        // canvas therefore sees separate subpaths and has to find the continuations from their
        // coordinates.
        QPainterPath lines;
        for (const auto& [a, b] : k.lines) {
            lines.moveTo(a);
            lines.lineTo(b);
        }
        QImage drawn = whiteImage(200, 200);
        {
            QPainterCanvas canvas(drawn);
            canvas.drawPath(lines, strokeOf(k.colour, 10, StrokeCap::butt, StrokeJoin::miter));
        }
        QImage expected = whiteImage(200, 200);
        {
            QPainter qt(&expected);
            qt.setRenderHint(QPainter::Antialiasing);
            // The same width, flat caps and mitred joins as the canvas stroke above, so that only
            // the joining of lines can make a difference.
            qt.setPen(QPen(QColor::fromRgba(k.colour), 10, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
            QPainterPath together;
            for (const std::vector<QPointF>& polyline : k.together) {
                together.moveTo(polyline.front());
                for (std::size_t i = 1; i < polyline.size(); ++i)
                    together.lineTo(polyline[i]);
            }
            qt.drawPath(together);
        }
        int worst = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 200; ++x)
                worst = std::max(worst, channelDistance(drawn.pixel(x, y), expected.pixel(x, y)));
        }
        // No tolerance: joined lines have to give exactly the pixels of one stroke.
        EXPECT_EQ(worst, 0) << k.name;
        // The exact colour test needs an opaque pen, as a translucent one mixes with the white
        // even at full coverage. A null point marks a case with no meeting to probe, so pixel (0,
        // 0) can't serve as one.
        if (!k.seam.isNull() && qAlpha(k.colour) == 255) {
            EXPECT_EQ(drawn.pixel(k.seam), k.colour) << k.name << ": " << describe(drawn.pixel(k.seam));
        }
    }
}

// Stamped sprites blend as Qt draws the same sprite unscaled at the rounded device corners, in order
// where they overlap: at a scale with a fractional pan, under a whole-pixel clip, on a layer, and (the
// painter's own path) under a clip that is not whole pixels. A narrow sprite, and a wide round one whose
// rows are blended in runs of several widths between transparent corners.
TEST(QPainterCanvas, StampedSpritesMatchQtsBlits)
{
    for (const bool round : {false, true}) {
        SCOPED_TRACE(round ? "wide round sprite" : "narrow sprite");
        QImage sprite = round ? QImage(37, 21, QImage::Format_ARGB32_Premultiplied)
                              : QImage(13, 11, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < sprite.height(); ++y)
            for (int x = 0; x < sprite.width(); ++x) {
                // Pixel centres are scaled so that the sprite's inscribed ellipse has radius 1.
                // For the round sprite, anything beyond it becomes transparent, which gives rows
                // with solid runs of differing length.
                const double dx = (x + 0.5 - sprite.width() / 2.0) / (sprite.width() / 2.0);
                const double dy = (y + 0.5 - sprite.height() / 2.0) / (sprite.height() / 2.0);
                const int a = round && dx * dx + dy * dy > 1 ? 0 : (x * 37 + y * 53) % 256;
                // Each colour channel stays at or below the alpha a, as a premultiplied format
                // requires: the factors are at most 2/2, 1 and 1/3.
                sprite.setPixel(x, y, qRgba(a * (x % 3) / 2, a * (y % 2), a / 3, a));
            }
        // The first, second and last points are close enough for the sprites to overlap, so a
        // wrong order shows. (-3, 30) starts at device x = -12, which leaves one column of the 13
        // pixel sprite on the image.
        const std::vector<Point> points{{10.3, 12.2}, {13.1, 14.9}, {40.5, 5.5}, {-3, 30}, {70.2, 44.6}, {12, 13}};
        const QPointF anchor(6.5, 5);
        struct Case {
            const char* name;
            std::optional<Rect> clip;
            bool layer;
        };
        // Under scale 2 and shift (0.25, 0.5) the first clip lands on whole pixels: 7.875 * 2 +
        // 0.25 = 16 and 5.75 * 2 + 0.5 = 12, with the far edges at 120 and 80. The fractional one
        // lands at 16.75 and 12.5.
        const Case cases[] = {
            {"no clip", std::nullopt, false},
            {"whole-pixel clip", Rect(7.875, 5.75, 59.875, 39.75), false},
            {"on a layer", Rect(7.875, 5.75, 59.875, 39.75), true},
            {"fractional clip", Rect(8.25, 6, 60, 40), false},
        };
        for (const Case& c : cases) {
            // A layer rounds twice (into the layer, then onto the image) where Qt's blit rounds once: the
            // round sprite's colours drift by 2 there whatever blends them.
            if (round && c.layer)
                continue;
            SCOPED_TRACE(c.name);
            QImage stamped = whiteImage(200, 120);
            {
                QPainterCanvas canvas(stamped);
                canvas.translate(0.25, 0.5);
                canvas.scale(2, 2);
                if (c.clip)
                    canvas.clipRect(*c.clip, false);
                if (c.layer)
                    canvas.saveLayer(Rect(0, 0, 100, 60), Paint());
                // stampImage returns false when it leaves the drawing to its caller. The test
                // stops there, because comparing pixels of sprites that were not drawn would only
                // hide the reason.
                ASSERT_TRUE(canvas.stampImage(sprite, anchor, points));
                if (c.layer)
                    canvas.restore();
            }
            QImage expected = whiteImage(200, 120);
            {
                QPainter p(&expected);
                if (c.clip) {
                    // The reference painter has no transform, so the canvas's scale and shift are
                    // worked into the clip by hand. QRectF takes a width and height, which scale
                    // by 2 but don't shift.
                    const QRectF device(c.clip->left * 2 + 0.25, c.clip->top * 2 + 0.5, c.clip->width() * 2, c.clip->height() * 2);
                    p.setClipRect(device);
                }
                // The anchor is taken off in device pixels, after scaling, and the corner is
                // rounded last. For the first point x is 10.3 * 2 + 0.25 - 6.5 = 14.35, so 14, and
                // y is 12.2 * 2 + 0.5 - 5 = 19.9, so 20.
                for (const Point& point : points)
                    p.drawImage(QPoint(static_cast<int>(std::lround(point.x * 2 + 0.25 - anchor.x())),
                                       static_cast<int>(std::lround(point.y * 2 + 0.5 - anchor.y()))),
                                sprite);
            }
            int worst = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x)
                    worst = std::max(worst, channelDistance(stamped.pixel(x, y), expected.pixel(x, y)));
            EXPECT_LE(worst, 1);
        }
    }

    // Stamping copies upright sprites, which can't show a rotation. The canvas has to refuse here
    // by returning false, so that the caller can draw the sprite another way.
    QImage turned = whiteImage(40, 40);
    QImage sprite(13, 11, QImage::Format_ARGB32_Premultiplied);
    sprite.fill(Qt::black);
    const std::vector<Point> points{{10.3, 12.2}};
    const QPointF anchor(6.5, 5);
    QPainterCanvas canvas(turned);
    canvas.rotate(0.3);
    EXPECT_FALSE(canvas.stampImage(sprite, anchor, points)) << "a turning transform is left to the caller";
}

namespace {

// A closed wavy band of 160 curves: costly for Qt to fill or stroke.
QPainterPath wavyBand(double wave)
{
    // Eighty curves run right along y = 0 and eighty come back along y = 12. The first one back
    // also carries the outline from (80, 0) down to (79, 12), and the closing line is the left
    // edge. Changing the sign of wave swaps the order of crests and troughs but not the curve
    // count.
    QPainterPath path;
    path.moveTo(0, 0);
    for (int i = 0; i < 80; ++i)
        path.cubicTo(i + 0.3, wave, i + 0.7, -wave, i + 1, 0);
    for (int i = 80; i > 0; --i)
        path.cubicTo(i - 0.3, 12 + wave, i - 0.7, 12 - wave, i - 1, 12);
    path.closeSubpath();
    return path;
}

} // namespace

// Paths drawn again under the same transform come from one rasterisation: the pixels stay Qt's own, with
// the copy moved by whole pixels, cut by the clip, and never taken for another path of the same size.
TEST(QPainterCanvas, RepeatedCostlyPathsAreCopiedFromOneRasterisation)
{
    // Whether a path is drawn directly, rasterised or copied depends on what was seen before, so
    // the counts below need an empty start.
    resetPainterProcessState();
    const QPainterPath band = wavyBand(3);
    const QPainterPath otherBand = wavyBand(-3); // same bounds and element count
    Paint halo = Paint::stroke(Color(0xFF2050D0u), 2.5);
    halo.strokeJoin = StrokeJoin::round;
    const Paint ring = Paint::stroke(Color(0xFFE32017u), 5);
    const RRect rrect = RRect::fromRectAndRadius(Rect(90, 2, 100, 12), Radius::circular(3));
    // The Qt pen equal to a canvas stroke paint. The mitre limit is copied over, because QPen has
    // a default of its own.
    const auto qtPen = [](const Paint& p) {
        QPen pen(QColor::fromRgba(p.color.argb), p.strokeWidth, Qt::SolidLine, Qt::FlatCap,
                 p.strokeJoin == StrokeJoin::round ? Qt::RoundJoin : Qt::SvgMiterJoin);
        pen.setMiterLimit(p.strokeMiterLimit);
        return pen;
    };
    // One frame and the rasterisations it should cost. The count depends on the frames before it,
    // so the rows work only in this order.
    struct View {
        const char* name;
        double scale;
        Point shift;
        double turn;
        std::optional<Rect> clip;
        const QPainterPath* path;
        std::uint64_t renders; // rasterisations this frame makes (fill, halo, ring)
    };
    // A new position within the pixel, or a new scale and turn, starts over: no rasterisation at
    // first sight, then three. A move from (10.25, 20.5) to (37.25, 5.5) is (27, -15) in whole
    // pixels and costs nothing. The last row returns to the first placement, where the ring is
    // still held.
    const View views[] = {
        {"first sight: Qt draws", 1.5, {10.25, 20.5}, 0, std::nullopt, &band, 0},
        {"second: rasterised once", 1.5, {10.25, 20.5}, 0, std::nullopt, &band, 3},
        {"third: copied", 1.5, {10.25, 20.5}, 0, std::nullopt, &band, 0},
        {"moved by whole pixels", 1.5, {37.25, 5.5}, 0, std::nullopt, &band, 0},
        {"clipped", 1.5, {10.25, 20.5}, 0, Rect(10, 0, 60, 9), &band, 0},
        {"moved within a pixel, first", 1.5, {37.5, 5.5}, 0, std::nullopt, &band, 0},
        {"moved within a pixel, second", 1.5, {37.5, 5.5}, 0, std::nullopt, &band, 3},
        {"turned, first", 1.25, {60, 20.5}, 0.4, std::nullopt, &band, 0},
        {"turned, second", 1.25, {60, 20.5}, 0.4, std::nullopt, &band, 3},
        // Its fill and halo get images of their own; the ring is the one kept.
        {"another path of the same size", 1.5, {10.25, 20.5}, 0, std::nullopt, &otherBand, 2},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        // Each QTransform call puts its step before the earlier ones, so points are turned first,
        // then scaled, then shifted.
        const QTransform transform = QTransform::fromTranslate(v.shift.x, v.shift.y).scale(v.scale, v.scale).rotateRadians(v.turn);
        QImage reference = whiteImage(260, 120);
        {
            QPainter p(&reference);
            p.setRenderHint(QPainter::Antialiasing);
            p.setTransform(transform);
            if (v.clip)
                p.setClipRect(toQRectF(*v.clip));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xFF40C040u));
            p.drawPath(*v.path);
            p.setBrush(Qt::NoBrush);
            p.setPen(qtPen(halo));
            p.drawPath(v.path->translated(0, 30));
            // The ring covers its exact offset area (radius 3 ± 2.5), which Qt's stroker misses by a level
            // or more where a corner is barely rounder than the half width.
            QPainterPath ringArea = rrectPath(RRect::fromRectAndRadius(Rect(87.5, -0.5, 102.5, 14.5), Radius::circular(5.5)));
            ringArea.addPath(rrectPath(RRect::fromRectAndRadius(Rect(92.5, 4.5, 97.5, 9.5), Radius::circular(0.5))));
            // With odd-even filling the inner outline becomes a hole, whichever way the two
            // outlines run.
            ringArea.setFillRule(Qt::OddEvenFill);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(ring.color.argb));
            p.drawPath(ringArea);
        }
        QImage image = whiteImage(260, 120);
        // The counter runs on through all views, so each one is judged by the difference.
        const std::uint64_t before = pathRasterCacheRenders();
        {
            QPainterCanvas canvas(image);
            canvas.concat(transform);
            if (v.clip)
                canvas.clipRect(*v.clip, false);
            canvas.drawPath(*v.path, Paint::fill(Color(0xFF40C040u)));
            // translated() builds a new path object for every frame, yet later views expect no
            // rasterisation for it. Paths must therefore be recognised by their content, not by
            // the object.
            canvas.drawPath(v.path->translated(0, 30), halo);
            canvas.drawRRect(rrect, ring);
        }
        EXPECT_EQ(pathRasterCacheRenders() - before, v.renders);
        // The stroke is filled by our own rasteriser, a level or two from Qt's at edges; the fill is Qt's.
        EXPECT_LE(vel::testing::maxImageDistance(image, reference), 2);
    }
    // Leaves nothing rasterised here for later tests to find, as their counts would depend on it.
    resetPainterProcessState();
}

// A thick stroke round a rounded rectangle covers the rectangle grown and shrunk by half its width, each
// round corner's radius with it. Probes at pixel centres a pixel or more from an edge, at ten pixels per
// unit, on the corner's diagonal (x = y) or beside a square corner.
TEST(QPainterCanvas, StrokedRoundedRectanglesCoverTheirOffsetArea)
{
    // With a stroke width of 6 the straight sides of the ring run from 2.95 to 8.95 on each axis.
    // The numbers in the cases below follow from these two edges and the corner radii.
    const Rect square(-5.95, -5.95, 5.95, 5.95);
    const struct {
        const char* name;
        RRect rrect;
        StrokeJoin join;
        std::vector<std::pair<double, bool>> diagonal; // x = y, and whether the stroke covers it
    } cases[] = {
        // A station ring: corner radius 3.57 against half width 3; the outer corner (radius 6.57 round
        // 2.38) reaches 7.03, the hole's rounded corner (radius 0.57) 2.78 along each axis.
        {"corner barely rounder than the half width", RRect::fromRectAndRadius(square, Radius::circular(3.57)),
         StrokeJoin::miter, {{6.9, true}, {7.15, false}, {2.65, false}, {2.9, true}, {5.0, true}}},
        // Radius 2: the outer corner (radius 5 round 3.95) reaches 7.49; the hole is square to 2.95.
        {"corner tighter than the half width", RRect::fromRectAndRadius(square, Radius::circular(2)),
         StrokeJoin::miter, {{7.35, true}, {7.65, false}, {2.85, false}, {3.05, true}}},
        // A square top-left corner under a mitred join stays square; the others (radius 6 round 2.95) reach 7.19.
        {"one square corner", RRect{square, Radius::circular(0), Radius::circular(3), Radius::circular(3), Radius::circular(3)},
         StrokeJoin::miter, {{-8.85, true}, {-9.05, false}, {7.05, true}, {7.35, false}}},
        {"one square corner, round join", RRect{square, Radius::circular(0), Radius::circular(3), Radius::circular(3), Radius::circular(3)},
         StrokeJoin::round, {{-8.85, false}, {-7.95, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage image = whiteImage(200, 200);
        {
            QPainterCanvas canvas(image);
            canvas.translate(100, 100);
            canvas.scale(10, 10);
            Paint ring = Paint::stroke(Color(0xFF000000u), 6);
            // The join matters only at a square corner. Mitred, the outer corner is full out to
            // -8.95, so -8.85 is covered; rounded, an arc of radius 3 about (-5.95, -5.95) reaches
            // 5.95 + 3 / 1.414 = 8.07 along each axis, which covers -7.95 but not -8.85.
            ring.strokeJoin = c.join;
            canvas.drawRRect(c.rrect, ring);
        }
        for (const auto& [at, covered] : c.diagonal) {
            // Ten pixels per unit from the origin at pixel 100: 7.15 gives 171.5, so pixel 171,
            // whose centre lies exactly at 7.15.
            const int pixel = static_cast<int>(std::floor(100 + 10 * at));
            const int level = qRed(image.pixel(pixel, pixel));
            // Black ring on white, so one channel tells the coverage: near 0 inside, near 255
            // outside.
            EXPECT_EQ(level < 40, covered) << "at " << at << ": " << level;
            // A level in between would mean an edge running through the probe, so the ring's
            // outline is out of place even if the check above happened to pass.
            EXPECT_TRUE(level < 40 || level > 215) << "at " << at << " partly covered: " << level;
        }
    }
}

// Clearing solid geometry on an image leaves exactly what Qt's own clear leaves: whole and partly covered
// pixels, over opaque and translucent ones, stroked and filled, anti-aliased or not, on the image and on a
// layer (a pattern is drawn first so that the layer has something to clear).
TEST(QPainterCanvas, ClearingGeometryMatchesQtsClear)
{
    // Starts left of the image and passes beyond x = 120 on the right, so the clearing also runs
    // over the image's edges.
    QPainterPath wave;
    wave.moveTo(-10, 40);
    wave.cubicTo(30, -20, 60, 100, 130, 30);
    wave.lineTo(60, 70);
    const struct {
        const char* name;
        Paint paint;
    } paints[] = {
        {"wide round stroke", strokeOf(kBlue, 13, StrokeCap::round, StrokeJoin::round)},
        {"thin butt stroke", strokeOf(0x80FF0000u, 1.5, StrokeCap::butt, StrokeJoin::miter)},
        {"fill", Paint::fill(Color(kRed))},
    };
    // Twelve bars, by turns opaque and translucent, with bare gaps between them. The same function
    // paints both images, so any difference comes from the clearing.
    auto pattern = [](QPainter& p) {
        for (int k = 0; k < 12; ++k)
            p.fillRect(QRectF(k * 10.5, 0, 6, 80), QColor::fromRgba(k % 2 ? 0x80308050u : 0xFF204080u));
    };
    for (const auto& c : paints) {
        for (const bool antiAlias : {true, false}) {
            for (const bool layer : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (antiAlias ? ", anti-aliased" : ", aliased")
                    + (layer ? ", on a layer" : ""));
                Paint clear = withBlend(c.paint, BlendMode::clear);
                clear.antiAlias = antiAlias;
                QImage ours(120, 80, QImage::Format_ARGB32_Premultiplied);
                ours.fill(Qt::transparent);
                {
                    QPainter p(&ours);
                    pattern(p);
                }
                {
                    QPainterCanvas canvas(ours);
                    if (layer) {
                        canvas.saveLayer(Rect(0, 0, 120, 80), Paint());
                        // Gives the layer content that covers only part of it, so the clear meets
                        // both filled and empty layer pixels. The pattern beneath must come
                        // through where the layer has been cleared.
                        canvas.drawRect(Rect(0, 10, 120, 60), Paint::fill(Color(0xC0A0C0E0u)));
                    }
                    canvas.drawPath(wave, clear);
                    if (layer)
                        canvas.restore();
                }
                QImage qts(120, 80, QImage::Format_ARGB32_Premultiplied);
                qts.fill(Qt::transparent);
                {
                    QPainter p(&qts);
                    pattern(p);
                    QImage group(120, 80, QImage::Format_ARGB32_Premultiplied);
                    group.fill(Qt::transparent);
                    QPainter* target = &p;
                    // Held in an optional so that it exists only for the layer case and can be
                    // ended at a chosen moment, before the group is drawn.
                    std::optional<QPainter> inGroup;
                    if (layer) {
                        inGroup.emplace(&group);
                        // QRectF takes a height where the canvas Rect takes a bottom edge: 10 to
                        // 60 above is 10 and 50 here.
                        inGroup->fillRect(QRectF(0, 10, 120, 50), QColor::fromRgba(0xC0A0C0E0u));
                        target = &*inGroup;
                    }
                    target->setRenderHint(QPainter::Antialiasing, antiAlias);
                    target->setCompositionMode(QPainter::CompositionMode_Clear);
                    if (clear.style == PaintStyle::stroke) {
                        QPen pen(QColor::fromRgba(clear.color.argb), clear.strokeWidth);
                        pen.setCapStyle(clear.strokeCap == StrokeCap::round ? Qt::RoundCap : Qt::FlatCap);
                        pen.setJoinStyle(clear.strokeJoin == StrokeJoin::round ? Qt::RoundJoin : Qt::SvgMiterJoin);
                        target->setPen(pen);
                        target->setBrush(Qt::NoBrush);
                    } else {
                        target->setPen(Qt::NoPen);
                        target->setBrush(QColor::fromRgba(clear.color.argb));
                    }
                    target->drawPath(wave);
                    if (layer) {
                        // Ends painting on the group before p reads it as an image. Composited in
                        // this order, the clear touches the group alone, as it does with the
                        // canvas's layer.
                        inGroup.reset();
                        p.drawImage(0, 0, group);
                    }
                }
                // Counts exact mismatches as well as the largest distance, since the antialiased
                // strokes are held to a tolerance and the other combinations to equality.
                int differing = 0, cleared = 0, worst = 0;
                for (int y = 0; y < 80; ++y) {
                    for (int x = 0; x < 120; ++x) {
                        differing += ours.pixel(x, y) != qts.pixel(x, y);
                        worst = std::max(worst, channelDistance(ours.pixel(x, y), qts.pixel(x, y)));
                        cleared += qAlpha(qts.pixel(x, y)) == 0;
                    }
                }
                EXPECT_GT(cleared, 30) << "the case clears something";
                // Anti-aliased strokes are filled by our own rasteriser, a level or two from Qt's at edges.
                if (antiAlias && clear.style == PaintStyle::stroke)
                    EXPECT_LE(worst, 2);
                else
                    EXPECT_EQ(differing, 0);
            }
        }
    }
}

namespace {

QPainterPath ellipseAt(QPointF centre, double rx, double ry)
{
    QPainterPath path;
    path.addEllipse(centre, rx, ry);
    return path;
}

// The join is round for all pens, to agree with the canvas strokes in the clip cases, which all
// ask for StrokeJoin::round.
QPen penOf(QRgb colour, double width, Qt::PenCapStyle cap)
{
    QPen pen(QColor::fromRgba(colour), width);
    pen.setCapStyle(cap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A stroke through the middle of the image, its cap round.
QPainterPath crossing()
{
    QPainterPath path;
    path.moveTo(4, 20);
    path.cubicTo(40, 90, 80, -10, 116, 64);
    path.lineTo(20, 70);
    return path;
}

QPainterPath line(QPointF a, QPointF b)
{
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    return path;
}

// A scene written twice, once for each drawing interface. Whoever changes one side must change the
// other to match, bearing in mind that the canvas takes edges and Qt takes sizes.
struct ClipCase {
    const char* name;
    std::function<void(QPainterCanvas&)> canvas;
    std::function<void(QPainter&)> qt; // the same with every clip set as it comes, all drawn by Qt
};

} // namespace

// Under clip paths our fills draw under the clip's coverage and Qt is given a clip only when it draws: what
// Qt draws (circles, rectangles, a layer's composite) is still clipped by exactly the clips in force, after
// saves, restores and layers, and what we fill (strokes, lines, fills, dots) matches Qt's own drawing under
// the clip within a level or two.
TEST(QPainterCanvas, ClipPathsClipOurFillsAndQtsAlike)
{
    // The fractional edges and the curved corners leave many pixels partly covered by the clip,
    // where combining coverage wrongly would show.
    const RRect rounded = RRect::fromRectAndRadius(Rect(14.3, 9.6, 96.2, 70.4), Radius::circular(21.5));
    const QPainterPath a = rrectPath(rounded);
    const QPainterPath b = ellipseAt(QPointF(70.4, 41.3), 33.2, 27.9);
    const Paint stroke = strokeOf(kBlue, 9.4, StrokeCap::round, StrokeJoin::round);
    const std::vector<ClipCase> cases{
        {"strokes, a line, dots and a circle under a rounded rectangle",
         [&](QPainterCanvas& c) {
             c.clipRRect(rounded);
             c.drawPath(crossing(), stroke);
             c.drawPath(line(QPointF(10, 75.3), QPointF(118, 12.6)), strokeOf(kRed, 6.2, StrokeCap::butt, StrokeJoin::round));
             // A point drawn with a round cap is a disc as wide as the stroke, so width 11 here is
             // an ellipse of radius 5.5 on Qt's side.
             c.drawPoints(PointMode::points, {Point(20.5, 20.5), Point(100, 70), Point(60, 12)},
                          strokeOf(0xFF20A040u, 11, StrokeCap::round, StrokeJoin::round));
             c.drawCircle(Point(104, 20), 14, Paint::fill(Color(0xFF806020u)));
         },
         [&](QPainter& p) {
             p.setClipPath(a);
             p.strokePath(crossing(), penOf(kBlue, 9.4, Qt::RoundCap));
             p.strokePath(line(QPointF(10, 75.3), QPointF(118, 12.6)), penOf(kRed, 6.2, Qt::FlatCap));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor::fromRgba(0xFF20A040u));
             for (const QPointF at : {QPointF(20.5, 20.5), QPointF(100, 70), QPointF(60, 12)})
                 p.drawEllipse(at, 5.5, 5.5);
             p.setBrush(QColor::fromRgba(0xFF806020u));
             p.drawEllipse(QPointF(104, 20), 14, 14);
         }},
        {"a clip given to Qt inside a save is given again after it",
         [&](QPainterCanvas& c) {
             c.clipPath(b);
             c.save();
             c.drawCircle(Point(50, 40), 20, Paint::fill(Color(kRed)));
             // The circle made the canvas hand the clip to Qt inside the save, and the restore
             // takes it away from the painter again. The rectangle below is clipped only if the
             // canvas notices and hands it over once more.
             c.restore();
             c.drawRect(Rect(0, 0, 120, 90), Paint::fill(Color(0x80204080u)));
         },
         [&](QPainter& p) {
             p.setClipPath(b);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor::fromRgba(kRed));
             p.drawEllipse(QPointF(50, 40), 20, 20);
             p.fillRect(QRectF(0, 0, 120, 90), QColor::fromRgba(0x80204080u));
         }},
        {"nested clips popped one by one",
         [&](QPainterCanvas& c) {
             c.save();
             c.clipPath(a);
             c.save();
             // The shift comes before the second clip, so it moves that clip and what is drawn
             // under it. The first clip was set earlier and stays in place.
             c.translate(3, -2);
             c.clipPath(b);
             c.drawPath(crossing(), stroke);
             c.drawRect(Rect(60, 0, 120, 40), Paint::fill(Color(0xC0C04020u)));
             c.restore();
             c.drawRect(Rect(0, 50, 120, 90), Paint::fill(Color(0xC020C040u)));
             c.drawPath(line(QPointF(0, 88), QPointF(120, 2)), strokeOf(kRed, 4.5, StrokeCap::butt, StrokeJoin::round));
             c.restore();
             // Lies from y = 84 to 90, below the first clip's bottom edge at 70.4. It appears only
             // if the last restore has removed every clip.
             c.drawRect(Rect(0, 84, 40, 90), Paint::fill(Color(kBlue)));
         },
         [&](QPainter& p) {
             p.save();
             p.setClipPath(a);
             p.save();
             p.translate(3, -2);
             p.setClipPath(b, Qt::IntersectClip);
             p.strokePath(crossing(), penOf(kBlue, 9.4, Qt::RoundCap));
             p.fillRect(QRectF(60, 0, 60, 40), QColor::fromRgba(0xC0C04020u));
             p.restore();
             p.fillRect(QRectF(0, 50, 120, 40), QColor::fromRgba(0xC020C040u));
             p.strokePath(line(QPointF(0, 88), QPointF(120, 2)), penOf(kRed, 4.5, Qt::FlatCap));
             p.restore();
             p.fillRect(QRectF(0, 84, 40, 6), QColor::fromRgba(kBlue));
         }},
        {"a translucent layer inside a clip path, with one of its own",
         [&](QPainterCanvas& c) {
             c.clipPath(a);
             c.saveLayer(Rect(0, 0, 120, 90), layerAlpha(0.6));
             // Set inside the layer, so it goes with the layer's restore; the line drawn
             // afterwards is bound by the outer clip alone.
             c.clipPath(b);
             c.drawPath(crossing(), stroke);
             c.drawCircle(Point(40, 50), 22, Paint::fill(Color(kRed)));
             c.restore();
             c.drawPath(line(QPointF(0, 10), QPointF(120, 80)), strokeOf(0xFF20A040u, 5, StrokeCap::butt, StrokeJoin::round));
         },
         [&](QPainter& p) {
             p.setClipPath(a);
             QImage layer(120, 90, QImage::Format_ARGB32_Premultiplied);
             layer.fill(Qt::transparent);
             {
                 QPainter l(&layer);
                 l.setRenderHint(QPainter::Antialiasing);
                 // The outer clip counts twice in this reference: here on the layer's content, and
                 // again when p composites the layer. Where it covers half a pixel, the content
                 // arrives at a quarter, times the opacity. The second clip applies only here.
                 l.setClipPath(a);
                 l.setClipPath(b, Qt::IntersectClip);
                 l.strokePath(crossing(), penOf(kBlue, 9.4, Qt::RoundCap));
                 l.setPen(Qt::NoPen);
                 l.setBrush(QColor::fromRgba(kRed));
                 l.drawEllipse(QPointF(40, 50), 22, 22);
             }
             p.setOpacity(0.6);
             p.drawImage(0, 0, layer);
             // The opacity belongs to the layer's composite; left at 0.6 it would also thin the
             // line that follows.
             p.setOpacity(1);
             p.strokePath(line(QPointF(0, 10), QPointF(120, 80)), penOf(0xFF20A040u, 5, Qt::FlatCap));
         }},
        {"a translucent fill and a clear under two clips",
         [&](QPainterCanvas& c) {
             c.clipPath(a);
             c.clipPath(b);
             c.drawPath(ellipseAt(QPointF(45, 45), 40, 30), Paint::fill(Color(0x90C02060u)));
             c.drawPath(crossing(), withBlend(stroke, BlendMode::clear));
         },
         [&](QPainter& p) {
             p.setClipPath(a);
             p.setClipPath(b, Qt::IntersectClip);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor::fromRgba(0x90C02060u));
             p.drawPath(ellipseAt(QPointF(45, 45), 40, 30));
             // Source with a fully transparent colour replaces what is there in proportion to
             // coverage. A pixel half covered by the clipped stroke keeps half of its value, which
             // is the result expected of a clear.
             p.setCompositionMode(QPainter::CompositionMode_Source);
             p.strokePath(crossing(), penOf(0, 9.4, Qt::RoundCap));
         }},
    };
    for (const ClipCase& k : cases) {
        SCOPED_TRACE(k.name);
        QImage ours = whiteImage(120, 90);
        {
            QPainter p(&ours);
            // Tints the top left quarter, so the scenes are compared over two backdrop colours.
            // This painter ends with its block, before the image is copied for the Qt side.
            p.fillRect(QRect(0, 0, 60, 45), QColor::fromRgba(0xFFE0C080u));
        }
        QImage qts = ours;
        {
            QPainterCanvas canvas(ours);
            k.canvas(canvas);
        }
        {
            QPainter p(&qts);
            // Set here once for all the Qt callbacks; the clips and shapes they draw count on it
            // for their soft edges.
            p.setRenderHint(QPainter::Antialiasing);
            k.qt(p);
        }
        int worst = 0, changed = 0;
        for (int y = 0; y < 90; ++y) {
            for (int x = 0; x < 120; ++x) {
                worst = std::max(worst, channelDistance(ours.pixel(x, y), qts.pixel(x, y)));
                // Compared with the backdrop at the same place, tinted or white, so only pixels
                // the scene itself altered are counted.
                changed += qts.pixel(x, y) != (x < 60 && y < 45 ? 0xFFE0C080u : kWhite);
            }
        }
        // Guards against a scene clipped away altogether, which would match on both sides without
        // testing anything.
        EXPECT_GT(changed, 500) << "the case draws";
        EXPECT_LE(worst, 2);
    }
}
