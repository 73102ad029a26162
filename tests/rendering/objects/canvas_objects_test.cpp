/*
 * Draws map objects through the painter's object layer and checks both the calls made and the
 * pixels left behind. Small factories build boxes, labels and painter inputs. The layer then goes
 * either to a spy target that records operations or, through a QPainter canvas, into an image
 * whose pixels are read. Reference images decode asynchronously in a process-wide cache, so the
 * tests on them paint once to start the decode, drain the UI tasks, and paint again to see the
 * picture. Cap heights come from another shared cache, which the text tests consult to work out
 * where capitals should sit.
 */
#include "rendering/objects/canvas_objects.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/prefab_instance_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "provider/map_data_state.h"
#include "provider/standard_map_data_services.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/render_test_support.h"
#include "rendering/text_cap_metrics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel;
using namespace vel::testing;

namespace {

// Wraps the objects in inputs for the static layer, with one metro line whose id matches
// activeLineId. The list is moved into shared storage that drawLayer later reads back from the
// painter, so the painter and the layer call see the same objects.
CanvasPainterInputs objectInputs(std::vector<CanvasObjectPtr> objects, double scale = 1, Point offset = {})
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::staticLayer;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.canvasUnbounded = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.scale = scale;
    in.offset = offset;
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::move(objects));
    return in;
}

// The box is given by its edges, not its size: Rect(20, 0, 30, 10) becomes position (20, 0), width
// 10, height 10. Anchors of 0 make the position the top left corner. Border and radius are zeroed
// so that a plain box costs exactly one drawRRect, which the counting tests rely on.
std::shared_ptr<DecoratedBoxObjectData> makeBox(std::string id, Rect box, std::int64_t z = 0)
{
    auto o = std::make_shared<DecoratedBoxObjectData>();
    o->id = std::move(id);
    o->position = box.topLeft();
    o->width = box.width();
    o->height = box.height();
    o->anchorX = 0;
    o->anchorY = 0;
    o->zIndex = z;
    o->borderWidth = 0;
    o->cornerRadius = 0;
    return o;
}

// Fixes the font size at 20 and the height at 60. The vertical alignment test multiplies the cap
// ratio by that same 20, so changing the size here means changing it there too. The one padding
// value is used on all four sides.
std::shared_ptr<TextLabelObjectData> makeText(std::string id, std::string text, double width, double padding)
{
    auto o = std::make_shared<TextLabelObjectData>();
    o->id = std::move(id);
    o->text = std::move(text);
    o->position = Point(0, 0);
    o->width = width;
    o->height = 60;
    o->anchorX = 0;
    o->anchorY = 0;
    o->fontSize = 20;
    o->textAlign = TextAlign::left;
    o->padding = TextPadding{padding, padding, padding, padding};
    return o;
}

// Calls the object layer directly, without the rest of a paint pass. Both area arguments are the
// same 1000 by 1000 rectangle, so objects added to these tests should lie within it.
void drawLayer(const CanvasPainter& painter, DrawTarget& target, bool gridOver = false)
{
    _drawCanvasObjectsAtLayer(painter, target, Rect(0, 0, 1000, 1000), Rect(0, 0, 1000, 1000), gridOver,
                              *painter.inputs().canvasObjects);
}

// Applies the offset before the scale, so a world point p lands on pixel p * scale + offset. It
// does not drain UI tasks: a reference image still waiting for its decode comes out as its
// placeholder, and the caller has to drain and paint again.
QImage paintLayer(const CanvasPainter& painter, int w, int h)
{
    QImage image = clearImage(w, h);
    QPainterCanvas canvas(image);
    CanvasDrawTarget target(canvas);
    target.save();
    target.translate(painter.inputs().offset.x, painter.inputs().offset.y);
    target.scale(painter.inputs().scale, painter.inputs().scale);
    drawLayer(painter, target);
    target.restore();
    return image;
}

class CanvasObjects : public PainterTest {};

TEST_F(CanvasObjects, DrawnInZOrderWithTiesInListOrder)
{
    // The list is deliberately out of order: z 2, 1, 0 (the prefab), -3, 1. The two boxes at z 1
    // stand apart in it, so an unstable sort could swap them and fail the test.
    auto prefab = std::make_shared<PrefabInstanceObjectData>();
    prefab->id = "inst";
    prefab->zIndex = 0;
    const CanvasPainter painter(objectInputs({makeBox("b", Rect(20, 0, 30, 10), 2), makeBox("a1", Rect(11, 0, 21, 10), 1),
                                              prefab, makeBox("c", Rect(30, 0, 40, 10), -3),
                                              makeBox("a2", Rect(12, 0, 22, 10), 1)}));
    SpyDrawTarget spy;
    drawLayer(painter, spy);
    // One rounded rectangle per box (no borders), in z order; the prefab instance draws nothing.
    EXPECT_EQ(spy.opsNamed("drawRRect").size(), 4u);
    // Each box has its own left edge, so the x of a translate tells which box was drawn. Exactly
    // four values are expected, which also shows that the prefab instance adds no translate.
    std::vector<double> xs;
    for (const auto& op : spy.opsNamed("translate"))
        xs.push_back(op.args.at(0));
    EXPECT_EQ(xs, (std::vector<double>{30, 11, 12, 20})) << "z -3, then the two at 1 in list order, then 2";
}

TEST_F(CanvasObjects, RenderTargetsAreLeftOutOfExports)
{
    auto target = std::make_shared<RenderTargetObjectData>();
    target->id = "target";
    target->width = 100;
    target->height = 50;
    target->anchorX = 0;
    target->anchorY = 0;
    // The same object is painted both ways. On screen the stripes arrive as drawLine and the bands
    // as four drawRect calls; with isExport set neither kind may appear.
    for (bool isExport : {false, true}) {
        CanvasPainterInputs in = objectInputs({target});
        in.isExport = isExport;
        SpyDrawTarget spy;
        drawLayer(CanvasPainter(in), spy);
        EXPECT_EQ(spy.opsNamed("drawLine").empty(), isExport) << isExport;
        EXPECT_EQ(spy.opsNamed("drawRect").size(), isExport ? 0u : 4u) << "four bands: " << isExport;
    }
}

TEST_F(CanvasObjects, BoxFillFadesByOpacityAndNeverBeyondOpaque)
{
    // Expected alpha is the fill's own alpha times the opacity, with the opacity capped at 1: 0x80
    // is 128, so 0.5 gives 64 and 2.0 still gives 128 instead of 256. The check allows a
    // difference of 1 for rounding.
    struct Case {
        std::uint32_t fill;
        double opacity;
        int alpha;
    } cases[] = {
        {0x80FF0000u, 0.5, 64},
        {0x80FF0000u, 1.0, 128},
        {0x80FF0000u, 2.0, 128}, // above 1 never raises alpha
        {0xFF00FF00u, 0.0, 0},
    };
    for (const Case& c : cases) {
        auto box = makeBox("b", Rect(10, 10, 90, 90));
        box->fillColor = Color(c.fill);
        box->opacity = c.opacity;
        const QImage image = paintLayer(CanvasPainter(objectInputs({box})), 100, 100);
        EXPECT_NEAR(qAlpha(image.pixel(50, 50)), c.alpha, 1) << std::hex << c.fill << " at " << c.opacity;
        EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    }
}

TEST_F(CanvasObjects, BoxBorderLiesInsideTheBox)
{
    // The stroke is centred on its path, so moving the path inwards by half the border puts the
    // stroke's outer edge on the box's edge. A border of 4 on the 100 by 80 box gives a path from
    // (2, 2) to (98, 78), and the radius shrinks by the same 2, from 8 to 6.
    struct Case {
        double border;
        double radius;
        std::optional<Rect> stroked;
        double strokedRadius;
    } cases[] = {
        {0, 8, std::nullopt, 0},
        {20, 8, Rect(10, 10, 90, 70), 0}, // inset by half the border; radius 8 - 10 stays at 0
        {4, 8, Rect(2, 2, 98, 78), 6},
    };
    for (const Case& c : cases) {
        auto box = makeBox("b", Rect(0, 0, 100, 80));
        box->borderWidth = c.border;
        box->cornerRadius = c.radius;
        SpyDrawTarget spy;
        drawLayer(CanvasPainter(objectInputs({box})), spy);
        // The fill comes first and the border after it, so the border is painted over the fill.
        // Without a border there is only the fill, and the loop has to move on before it reads a
        // second entry.
        const auto rrects = spy.opsNamed("drawRRect");
        ASSERT_EQ(rrects.size(), c.stroked ? 2u : 1u) << c.border;
        EXPECT_EQ(rrects[0].paint->style, PaintStyle::fill);
        if (!c.stroked)
            continue;
        const SpyOp& stroke = rrects[1];
        EXPECT_EQ(stroke.paint->style, PaintStyle::stroke);
        EXPECT_EQ(stroke.paint->strokeWidth, c.border);
        // Rectangle, then the four corners' radii.
        ASSERT_GE(stroke.args.size(), 5u);
        EXPECT_EQ(Rect(stroke.args[0], stroke.args[1], stroke.args[2], stroke.args[3]), *c.stroked) << c.border;
        EXPECT_EQ(stroke.args[4], c.strokedRadius) << c.border;
    }
}

TEST_F(CanvasObjects, TextLaysOutInTheWidthBetweenThePaddings)
{
    // The inner width is the width less both paddings, never below 0: 100 - 20 = 80, while 15 - 20
    // = -5 becomes 0.
    struct Case {
        double width;
        double padding;
        double inner;
    } cases[] = {{100, 10, 80}, {15, 10, 0}, {40, 0, 40}};
    for (const Case& c : cases) {
        auto text = makeText("t", "H", c.width, c.padding);
        SpyDrawTarget spy;
        drawLayer(CanvasPainter(objectInputs({text})), spy);
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 1u) << "no halo without labelPadding";
        // Minimum and maximum are equal, so the paragraph takes exactly the inner width whatever
        // its text needs. Alignment then works against the object's width and not the text's.
        EXPECT_EQ(labels[0].label->minWidth, c.inner) << c.width;
        EXPECT_EQ(labels[0].label->maxWidth, c.inner) << c.width;
        EXPECT_EQ(labels[0].args.at(0), c.padding) << "text starts at the left padding";
    }
}

TEST_F(CanvasObjects, TopAlignedCapitalsTouchTheInnerTop)
{
    auto text = makeText("t", "H", 100, 10);
    text->position = Point(20, 30);
    text->color = Color(0xFF000000u);
    // The cap height of the family is measured first, as it is after the first frames.
    CapHeightCache::instance().ratioFor(text->fontFamily, 400);
    drainUiTasks();
    const QImage image = paintLayer(CanvasPainter(objectInputs({text})), 200, 120);
    // Rows are scanned from the top, and the first one with a pixel at least half opaque counts as
    // the top of the ink; fainter antialiased fringes are passed over. If nothing was painted
    // inkTop stays at -1, which fails the check below.
    int inkTop = -1;
    for (int y = 0; y < image.height() && inkTop < 0; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) >= 128) {
                inkTop = y;
                break;
            }
        }
    }
    EXPECT_NEAR(inkTop, 30 + 10, 1) << "inner top: position 30 + padding 10";
}

TEST_F(CanvasObjects, VerticalAlignmentFromCapTopAndBaselines)
{
    // With height 200 and padding 10 the inner area runs from 10 to 190, with its middle at 100.
    // Two lines of text keep the first and last baselines apart, so a layout that used one in
    // place of the other would fail.
    for (TextVerticalAlign align : {TextVerticalAlign::top, TextVerticalAlign::center, TextVerticalAlign::bottom}) {
        auto text = makeText("t", "Hg\nHg", 200, 10);
        text->height = 200;
        text->verticalAlign = align;
        const TextObjectLayout laid = textObjectLayout(*text, {});
        const GlyphParagraph& p = *laid.layout->paragraph;
        // Distance from the paragraph's top to the top of its first capitals: the first baseline
        // less the cap height, which is the family's ratio at weight 400 times the font size of
        // 20.
        const double capTop = p.firstBaseline() - CapHeightCache::instance().ratioFor(text->fontFamily, 400) * 20;
        switch (align) {
        case TextVerticalAlign::top:
            EXPECT_NEAR(laid.origin.y + capTop, 10, 1e-9);
            break;
        case TextVerticalAlign::center:
            // Centring takes the span from the first cap top to the last baseline. The descenders
            // of the g are left out, so they do not pull the text upwards.
            EXPECT_NEAR(laid.origin.y + (capTop + p.lastBaseline()) / 2, 100, 1e-9);
            break;
        case TextVerticalAlign::bottom:
            // The last baseline rests on the inner bottom, 200 - 10 = 190, so descenders hang into
            // the bottom padding.
            EXPECT_NEAR(laid.origin.y + p.lastBaseline(), 190, 1e-9);
            break;
        }
    }
}

TEST_F(CanvasObjects, HaloTextFirstWithEmptyGlyphSlots)
{
    // labelPadding asks for a halo: the same label is drawn twice, first stroked in white and then
    // filled on top. At opacity 0.5 the white's alpha is 255 * 0.5, rounded to 128, which is the
    // 0x80 expected below.
    auto text = makeText("t", "Hi", 100, 0);
    text->labelPadding = true;
    text->opacity = 0.5;
    SpyDrawTarget spy;
    drawLayer(CanvasPainter(objectInputs({text})), spy);
    const auto labels = spy.opsNamed("drawLabel");
    ASSERT_EQ(labels.size(), 2u);
    ASSERT_TRUE(labels[0].span->foreground);
    const Paint& halo = *labels[0].span->foreground;
    EXPECT_EQ(halo.style, PaintStyle::stroke);
    EXPECT_EQ(halo.strokeWidth, 2.5);
    EXPECT_EQ(halo.strokeJoin, StrokeJoin::round);
    EXPECT_EQ(halo.color, Color(0x80FFFFFFu)) << "white at the object's opacity";
    EXPECT_FALSE(labels[1].span->foreground);
    EXPECT_EQ(labels[0].args, labels[1].args) << "both at the same origin";
}

TEST_F(CanvasObjects, AReferenceImageDrawsOnceDecodedAndTheGridOverItOnlyWhenAsked)
{
    // The source is 4 by 2 pixels and the object 40 by 20, so source and destination sizes cannot
    // be confused in the recorded arguments. Opacity 0.25 becomes alpha 64, from 63.75.
    QImage source(4, 2, QImage::Format_RGB32);
    source.fill(QColor(200, 30, 40));
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = "img";
    image->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(source, "png")));
    image->width = 40;
    image->height = 20;
    image->anchorX = 0;
    image->anchorY = 0;
    image->opacity = 0.25;
    image->renderGridOver = true;
    CanvasPainterInputs in = objectInputs({image});
    in.showGrid = true;
    const CanvasPainter painter(in);

    int notified = 0;
    const Subscription sub = ReferenceImageDecodeCache::instance().addListener([&] { ++notified; });
    SpyDrawTarget first;
    // With shaders reported as unsupported the grid is drawn as single lines, which makes it
    // countable as drawLine. The spies in the loop below need the same setting.
    first.setSupportsShaders(false);
    drawLayer(painter, first, true);
    EXPECT_TRUE(first.opsNamed("drawImageRect").empty()) << "no image before the decode";
    EXPECT_EQ(first.opsNamed("drawPath").size(), 1u) << "the placeholder in its place";
    EXPECT_TRUE(first.opsNamed("drawLine").empty()) << "nor the grid over it";
    EXPECT_TRUE(ReferenceImageDecodeCache::instance().isDecoding("img"));
    // Drawing again while the decode is still pending must not start a second one; after the drain
    // the listener has therefore been told once, not twice.
    drawLayer(painter, first, true);
    drainUiTasks();
    EXPECT_EQ(notified, 1) << "one decode";

    // renderGridOver is set on the object and showGrid on the inputs, yet the grid appears only
    // when the layer call asks for it as well.
    for (bool gridOver : {false, true}) {
        SpyDrawTarget spy;
        spy.setSupportsShaders(false);
        drawLayer(painter, spy, gridOver);
        const auto images = spy.opsNamed("drawImageRect");
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].args, (std::vector<double>{4, 2, 0, 0, 4, 2, 0, 0, 40, 20})) << "image size, source, box";
        EXPECT_EQ(images[0].paint->filterQuality, FilterQuality::medium);
        EXPECT_EQ(images[0].paint->color.alpha(), 64);
        EXPECT_EQ(spy.opsNamed("drawLine").empty(), !gridOver) << gridOver;
    }
}

// Until its image is decoded, a reference image shows as a light frame with its diagonals; the image
// then takes its place.
TEST_F(CanvasObjects, AReferenceImageShowsAPlaceholderUntilDecoded)
{
    QImage source(6, 3, QImage::Format_RGB32);
    source.fill(QColor(30, 60, 200));
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = "img placeholder";
    image->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(source, "png")));
    image->position = Point(10, 10);
    image->width = 60;
    image->height = 30;
    image->anchorX = 0;
    image->anchorY = 0;
    const CanvasPainter painter(objectInputs({image}));

    const QImage before = paintLayer(painter, 80, 50);
    // The object covers (10, 10) to (70, 40), so its centre (40, 25) is where the two diagonals
    // cross.
    const int onBothDiagonals = qAlpha(before.pixel(40, 25));
    const int inside = qAlpha(before.pixel(40, 15)); // ten pixels off either diagonal
    // The frame's top edge lies at y = 10, on the border between pixel rows 9 and 10. The stronger
    // of the two is taken, so the check does not depend on which row the stroke favours.
    const int onFrame = std::max(qAlpha(before.pixel(40, 9)), qAlpha(before.pixel(40, 10)));
    EXPECT_GT(inside, 10) << "a light fill";
    EXPECT_LT(inside, 64);
    EXPECT_GT(onBothDiagonals, inside + 60) << "the diagonals";
    EXPECT_GT(onFrame, inside + 30) << "the frame";
    EXPECT_EQ(qAlpha(before.pixel(5, 5)), 0) << "nothing outside the object";
    // The source image is strongly blue, 200 against 30 in red, so nearly equal channels also show
    // that the picture itself has not been drawn yet.
    const QRgb grey = before.pixel(40, 25);
    EXPECT_NEAR(qRed(grey), qBlue(grey), 2) << "neutral";

    drainUiTasks();
    const QImage after = paintLayer(painter, 80, 50);
    EXPECT_EQ(after.pixel(40, 15), qRgb(30, 60, 200));
    EXPECT_EQ(after.pixel(40, 25), qRgb(30, 60, 200));
}

// A map opened after another draws its own image under an id the first one used for another picture.
TEST_F(CanvasObjects, AnImageIdOfAnEarlierMapDrawsTheImageOfTheMapNowOpen)
{
    ReferenceImageDecodeCache::instance(); // from now on the store's evictions reach it
    // Both maps use the id "img" and the same geometry, so only the encoded bytes tell their
    // pictures apart.
    const auto mapWithImage = [](QColor colour) {
        QImage source(4, 2, QImage::Format_RGB32);
        source.fill(colour);
        auto image = std::make_shared<ReferenceImageObjectData>();
        image->id = "img";
        image->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(source, "png")));
        image->width = 40;
        image->height = 20;
        image->anchorX = 0;
        image->anchorY = 0;
        MapDocumentExtras extras;
        extras.canvasObjects = {image};
        return extras;
    };
    MapDataProvider map;
    map.setServices(standardMapDataServices());
    // Paints, drains and paints again, then reads pixel (20, 10), the middle of the 40 by 20
    // image. A single paint would show only the placeholder, or a picture the cache still held.
    const auto shown = [&] {
        const CanvasPainter painter(objectInputs(map.canvasObjects));
        paintLayer(painter, 60, 40); // starts the decode
        drainUiTasks();
        return paintLayer(painter, 60, 40).pixel(20, 10);
    };
    map.hydrate(0, {}, {}, {}, mapWithImage(QColor(200, 30, 40)));
    EXPECT_EQ(shown(), qRgb(200, 30, 40));
    // Opening the second map has to make the cache let go of the first picture. If the old decode
    // stayed under "img", this would read the first map's colour again.
    map.hydrate(0, {}, {}, {}, mapWithImage(QColor(30, 60, 200)));
    EXPECT_EQ(shown(), qRgb(30, 60, 200));
}

TEST_F(CanvasObjects, HazardStripesInFourBands)
{
    auto target = std::make_shared<RenderTargetObjectData>();
    target->id = "target";
    target->position = Point(37, 21);
    target->width = 120;
    target->height = 80;
    target->anchorX = 0;
    target->anchorY = 0;
    const QImage image = paintLayer(CanvasPainter(objectInputs({target})), 200, 120);
    const QRgb dark = 0xFF1A1A1Au;
    const QRgb yellow = 0xFFF6C800u;
    int darkCount = 0, yellowCount = 0, other = 0;
    for (int y = 21; y < 101; ++y) {
        for (int x = 37; x < 157; ++x) {
            // The bands are 10 wide along the edges of a target covering x 37 to 157 and y 21 to
            // 101. They hold 9600 - 6000 = 3600 pixels, so more than 1000 of each colour is a
            // loose check that both are well represented.
            const bool inBand = x < 47 || x >= 147 || y < 31 || y >= 91;
            const QRgb c = image.pixel(x, y);
            if (!inBand) {
                ASSERT_EQ(qAlpha(c), 0) << "interior untouched at " << x << "," << y;
                continue;
            }
            darkCount += c == dark;
            yellowCount += c == yellow;
            other += c != dark && c != yellow;
        }
    }
    EXPECT_GT(darkCount, 1000);
    EXPECT_GT(yellowCount, 1000);
    // Each band pixel is exactly one of the two colours, so stripe edges must be drawn without
    // antialiased blends.
    EXPECT_EQ(other, 0);
    EXPECT_EQ(qAlpha(image.pixel(36, 50)), 0) << "nothing outside";
    // Stripe centres on x - y = i * 16 * sqrt 2 from the position, darkness half way between.
    const double s = 16 * std::sqrt(2.0);
    for (int i = 1; i <= 3; ++i) {
        const double lx = 5 + i * s;
        EXPECT_EQ(image.pixel(int(37 + lx), 21 + 5), yellow) << i;
        EXPECT_EQ(image.pixel(int(37 + lx + s / 2), 21 + 5), dark) << i;
    }
}

} // namespace
