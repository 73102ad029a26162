// The station pass through the program's hooks: symbols of every state, rotation, stretched stations
// and their tiles, overlap punch-outs, labels with their halo text, the step-free pictogram, the halo
// bands under label glyphs and the per-station cache.

#include "rendering/stations/stations.h"

#include "models/functions/labels.h"
#include "models/station_label_constants.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/lines/lines.h"
#include "rendering/overlays/station_feedback.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/render_test_support.h"
#include "rendering/stations/icon_paths.h"
#include "rendering/text/web_font_loader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include <cmath>
#include <numbers>
#include <random>
#include <thread>

using namespace vel;
using namespace vel::testing;

namespace {

constexpr std::uint32_t kRed = 0xFFE32017u;
constexpr std::uint32_t kBlue = 0xFF0019A8u;
constexpr std::uint32_t kGreen = 0xFF00A040u;
constexpr double kPi = std::numbers::pi;

// edit runs last, so it can override whatever was set before it, the default name and title
// included; an empty function is skipped. A test that wants a title different from the name also
// clears titleFollowsName.
StationDataPtr station(std::string id, Point position, std::vector<std::int64_t> lineIds = {1},
                       StationState state = StationState::normal, std::function<void(StationData&)> edit = {})
{
    auto s = std::make_shared<StationData>();
    s->id = std::move(id);
    s->position = position;
    s->lineIds = std::move(lineIds);
    s->name = "Bank";
    s->title = "Bank";
    s->stationState = state;
    if (edit)
        edit(*s);
    return s;
}

// The default zoom of 4 turns world units into the pixel numbers used below: a station at (100,
// 100) has its centre at pixel (400, 400). Copying a Scene copies the pointers and not the
// records, so an edited copy shares each record it did not replace, which the cache tests rely on.
struct Scene {
    std::vector<MetroLinePtr> lines{makeLine(1, kRed)};
    std::vector<SegmentPtr> segments;
    std::vector<StationDataPtr> stations;
    std::vector<GlyphPtr> glyphs;
    double zoom = 4;
};

// Each call wraps the scene's lists in new shared vectors around the same records, so from one
// call to the next the lists differ by address while untouched records do not. Fields not set
// here, such as the corner radii and z indices that frameFor dereferences, keep their defaults.
CanvasPainterInputs inputsFor(const Scene& scene)
{
    CanvasPainterInputs in;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(scene.lines);
    in.segments = std::make_shared<std::vector<SegmentPtr>>(scene.segments);
    in.stations = std::make_shared<std::vector<StationDataPtr>>(scene.stations);
    in.glyphs = std::make_shared<std::vector<GlyphPtr>>(scene.glyphs);
    in.scale = scene.zoom;
    in.canvasUnbounded = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.isExport = true;
    return in;
}

// Takes the size in device pixels and gives the rectangles in world units: 800 by 600 pixels at
// scale 4 are 200 by 150 units. The visible, active and occluding areas are the same here. The
// line cache is built anew on each call, so some tests make one frame and use it for several
// passes.
PaintFrame frameFor(const CanvasPainter& painter, QSizeF size)
{
    const CanvasPainterInputs& in = painter.inputs();
    PaintFrame frame;
    frame.size = size;
    frame.visible = Rect(0, 0, size.width() / in.scale, size.height() / in.scale);
    frame.active = frame.visible;
    frame.occluder = frame.visible;
    frame.lineCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    return frame;
}

// Each segment stroked in its line's colour and width, round-capped, as the track under the stations.
void drawTrack(DrawTarget& target, const Scene& scene)
{
    // Segments are drawn in list order, so where two cross the later one is on top; the punch-out
    // tests rely on that to find blue over red. A segment whose line is not in the scene draws
    // nothing.
    for (const SegmentPtr& s : scene.segments) {
        for (const MetroLinePtr& line : scene.lines) {
            if (line->id != s->lineId())
                continue;
            Paint stroke = Paint::stroke(line->color, line->width);
            stroke.strokeCap = StrokeCap::round;
            target.drawLine(s->start(), s->end(), stroke);
        }
    }
}

// The track, then the halo bands and the station pass with both layers, on white at the scene's zoom.
QImage paintWith(const CanvasPainterInputs& in, const Scene& scene, QSize size)
{
    // The inputs may have been edited after they were made from the scene, but the track comes
    // from the scene itself, so a drag preview in them does not move the track. in.scale has to
    // equal scene.zoom, as the frame uses the one and the canvas the other.
    const CanvasPainter painter(in);
    QImage image = whiteImage(size.width(), size.height());
    QPainterCanvas canvas(image);
    CanvasDrawTarget target(canvas);
    target.scale(scene.zoom, scene.zoom);
    drawTrack(target, scene);
    const PaintFrame frame = frameFor(painter, QSizeF(size));
    // The bands go first so that the glyphs and labels of the pass cover them. The lambda called
    // on the spot lists each station index, and 0 and 1.25 are the band's inner and outer distance
    // from the glyph in world units.
    _drawStationGlyphEffects(painter, target, frame.occluder, Color(0xFFFFFFFFu), [&] {
        std::vector<int> all;
        for (std::size_t i = 0; i < scene.stations.size(); ++i)
            all.push_back(static_cast<int>(i));
        return all;
    }(), 0, 1.25, scene.zoom);
    _drawStations(painter, target, frame, frame.occluder);
    return image;
}

QImage paintStations(const Scene& scene, QSize size, const std::function<void(CanvasPainterInputs&)>& edit = {})
{
    CanvasPainterInputs in = inputsFor(scene);
    if (edit)
        edit(in);
    return paintWith(in, scene, size);
}

// The pass with both layers on a spy, under the world transform.
SpyDrawTarget spyStations(const Scene& scene, const std::function<void(CanvasPainterInputs&)>& edit = {},
                          std::optional<Rect> rect = std::nullopt)
{
    CanvasPainterInputs in = inputsFor(scene);
    if (edit)
        edit(in);
    const CanvasPainter painter(in);
    SpyDrawTarget spy;
    const PaintFrame frame = frameFor(painter, QSizeF(800, 800));
    // The spy is given no zoom, so the logged numbers are world units. Without a rectangle from
    // the test the pass gets 1000 units each way from the origin, enough to take in the small
    // scenes whole; culling tests hand in their own.
    _drawStations(painter, spy, frame, rect.value_or(Rect(-1000, -1000, 1000, 1000)));
    return spy;
}

// The pass with both layers recorded as a display list, replayed on white at the scene's zoom.
QImage stationsRecordedThenReplayed(const Scene& scene, QSize size)
{
    // Recorded in world units with no scale, and without the track; the zoom is applied only at
    // playback. The picture then has to match one drawn directly at that zoom.
    const CanvasPainter painter(inputsFor(scene));
    const PaintFrame frame = frameFor(painter, QSizeF(size));
    RecordingCanvas recording;
    CanvasDrawTarget recorder(recording);
    _drawStations(painter, recorder, frame, frame.occluder);
    QImage image = whiteImage(size.width(), size.height());
    QPainterCanvas canvas(image);
    canvas.scale(scene.zoom, scene.zoom);
    recording.endRecording()->playback(canvas);
    return image;
}

// floor picks the pixel that contains the point: (98.5, 104) at zoom 4 is pixel (394, 416).
QRgb pixelAt(const QImage& image, Point world, double zoom)
{
    return image.pixel(static_cast<int>(std::floor(world.x * zoom)), static_cast<int>(std::floor(world.y * zoom)));
}

// To show that a colour is absent, pass a larger tolerance: !near(c, kBlue, 40) also rejects
// shades close to blue, where the default 8 would let them count as different.
bool near(QRgb actual, std::uint32_t expected, int tolerance = 8)
{
    return channelDistance(actual, expected) <= tolerance;
}

// Ring strokes: drawRRect ops with a stroke paint of the given width.
std::vector<SpyOp> strokesOfWidth(const SpyDrawTarget& spy, const char* name, double width)
{
    // Returns copies in drawing order. Ops without a paint are skipped before it is read, and the
    // width is compared within 1e-9 because it may come out of arithmetic. With the name drawPath
    // the same filter finds the punch-out cuts.
    std::vector<SpyOp> out;
    for (const SpyOp& op : spy.opsNamed(name)) {
        if (op.paint && op.paint->style == PaintStyle::stroke && std::abs(op.paint->strokeWidth - width) < 1e-9)
            out.push_back(op);
    }
    return out;
}

// Painter caches are shared by the whole process, so each test resets them before and after. The
// hooks are a member, so they are constructed before SetUp() and destroyed after TearDown().
// Without the bundled font the test is skipped, since the expected label measures depend on it;
// TearDown() still runs then.
class StationPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPainterProcessState();
        if (WebFontLoader::instance().sourceOf("Inter") != "bundled")
            GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    }
    void TearDown() override
    {
        // Queued work is finished before the reset, so that no task left over from this test fills
        // a cache that the next one expects empty.
        drainUiTasks();
        resetPainterProcessState();
    }

    ScopedPainterHooks installed{std::make_shared<ProgramPainterHooks>()};
};

// ---- Path data ----

TEST(SvgPathDataTest, CommandsNumbersAndErrors)
{
    // A case with an error expects that exact message and its counts are not read; a null error
    // means the data must parse.
    struct Case {
        const char* data;
        int moves, lines, cubics, closes;
        const char* error;
    };
    // The rows pin down a small grammar. Further pairs after M become lines, so "M0,0 5 5" is one
    // move and one line, and C takes six numbers per curve, so twelve give two. A number ends only
    // at a space or comma: in "M1 2L3 4" the token is 2L, which is no number. After Z a new
    // command is needed, and in "M1 2 H 4" the H is read as the next number of M, hence the double
    // error.
    const Case cases[] = {
        {"", 0, 0, 0, 0, nullptr},
        {"M0,0 5 5", 1, 1, 0, 0, nullptr},
        {"M1 2 L3,4 5 6", 1, 2, 0, 0, nullptr},
        {"M1 2L3 4", 0, 0, 0, 0, "Invalid double: '2L'"},
        {"M0 0 C1 1 2 2 3 3 4 4 5 5 6 6 Z", 1, 0, 2, 1, nullptr},
        {"M-1.5,.5 Z M2 2", 2, 0, 0, 1, nullptr},
        {"M1 2 Z 3 4", 0, 0, 0, 0, "parseSvgPathD: no command to start with '3' in 'M1 2 Z 3 4'"},
        {"M1 2 C 1 2 3", 0, 0, 0, 0, "parseSvgPathD: ran out of numbers mid-command in 'M1 2 C 1 2 3'"},
        {"4 4", 0, 0, 0, 0, "parseSvgPathD: no command to start with '4' in '4 4'"},
        {"M1-2 3", 0, 0, 0, 0, "Invalid double: '1-2'"},
        {"m1 2", 0, 0, 0, 0, "parseSvgPathD: no command to start with 'm1' in 'm1 2'"},
        {"M1 2 H 4", 0, 0, 0, 0, "Invalid double: 'H'"},
    };
    for (const Case& c : cases) {
        if (c.error) {
            try {
                parseSvgPathD(c.data);
                ADD_FAILURE() << c.data << " parsed";
            } catch (const SvgPathFormatError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            continue;
        }
        const DrawPath path = parseSvgPathD(c.data);
        int counts[4] = {0, 0, 0, 0};
        for (const DrawPathOp& op : path.ops()) {
            counts[0] += std::holds_alternative<MoveToOp>(op);
            counts[1] += std::holds_alternative<LineToOp>(op);
            counts[2] += std::holds_alternative<CubicToOp>(op);
            counts[3] += std::holds_alternative<CloseOp>(op);
        }
        EXPECT_EQ(counts[0], c.moves) << c.data;
        EXPECT_EQ(counts[1], c.lines) << c.data;
        EXPECT_EQ(counts[2], c.cubics) << c.data;
        EXPECT_EQ(counts[3], c.closes) << c.data;
    }
}

TEST(SvgPathDataTest, TheBuiltInPictogram)
{
    EXPECT_EQ(std::string(kAccessibilityIconPathData).size(), 2932u);
    const DrawPath& path = lucideAccessibilityIconPath();
    // Two calls give the same address: the path is made once and handed out by reference. The
    // rectangle below takes in the curves' control points, so it can be larger than the drawn
    // shape.
    EXPECT_EQ(&path, &lucideAccessibilityIconPath());
    EXPECT_EQ(path.fillType(), PathFillType::evenOdd);
    int moves = 0, lines = 0, cubics = 0, closes = 0;
    for (const DrawPathOp& op : path.ops()) {
        moves += std::holds_alternative<MoveToOp>(op);
        lines += std::holds_alternative<LineToOp>(op);
        cubics += std::holds_alternative<CubicToOp>(op);
        closes += std::holds_alternative<CloseOp>(op);
    }
    EXPECT_EQ(moves, 3);
    EXPECT_EQ(lines, 6);
    EXPECT_EQ(cubics, 67);
    EXPECT_EQ(closes, 0);
    const QRectF bounds = path.path().controlPointRect();
    EXPECT_NEAR(bounds.left(), 2.966, 1e-9);
    EXPECT_NEAR(bounds.top(), 1.99, 1e-9);
    EXPECT_NEAR(bounds.right(), 20.012, 1e-9);
    EXPECT_NEAR(bounds.bottom(), 22.189, 1e-9);
}

// ---- Symbol and label ----

TEST_F(StationPassTest, NormalStationAndItsLabel)
{
    Scene scene;
    scene.stations = {station("s", {100, 100})};
    // At zoom 4 the centre is pixel (400, 400) and shows the white fill. The ring's middle line is
    // 9.9167 / 2 = 4.96 units out and its stroke 5 wide, so it covers 2.46 to 7.46 units, about
    // pixels 410 to 429, with 420 well inside. The label starts at 112.4583 units, close to pixel
    // 450, which leaves 431 to 449 white.
    const QImage image = paintStations(scene, QSize(800, 600));
    EXPECT_TRUE(near(image.pixel(400, 400), 0xFFFFFFFFu)) << describe(image.pixel(400, 400));
    EXPECT_TRUE(near(image.pixel(420, 400), kRed)) << describe(image.pixel(420, 400));
    // Between the padding and the text only paper.
    for (int x = 431; x <= 449; ++x)
        EXPECT_TRUE(near(image.pixel(x, 400), 0xFFFFFFFFu)) << x << " " << describe(image.pixel(x, 400));
    // The label's ink lies right of that.
    int ink = 0;
    for (int x = 450; x < 560; ++x)
        ink += channelDistance(image.pixel(x, 400), 0xFFFFFFFFu) > 60 ? 1 : 0;
    EXPECT_GT(ink, 5);

    const SpyDrawTarget spy = spyStations(scene);
    // The symbol is a rounded rectangle whose corner radius is 0.3 of its side, 2.975 here. The
    // padding is a wider stroke, 9 against 5, so it sticks out 2 units beyond the ring.
    const auto rings = strokesOfWidth(spy, "drawRRect", 5);
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].paint->color, Color(kRed));
    EXPECT_NEAR(rings[0].args[2] - rings[0].args[0], 9.9167, 1e-4);
    EXPECT_NEAR(rings[0].args[4], 0.3 * (rings[0].args[2] - rings[0].args[0]), 1e-12);
    EXPECT_EQ(strokesOfWidth(spy, "drawRRect", 9).size(), 1u); // the padding

    // translate(attach point), no rotation, halo then text at the anchor shift.
    const std::vector<std::string> names = spy.names();
    const auto labels = spy.opsNamed("drawLabel");
    ASSERT_EQ(labels.size(), 2u);
    std::size_t translateAt = 0;
    // Finds the last translate before the first label, the one that moves to the attach point. Its
    // x is 100 + 4.9583 (half the symbol) + 4.5 (half the padding stroke) + 3 (the gap) =
    // 112.4583.
    for (std::size_t i = 0; i < spy.ops.size(); ++i) {
        if (spy.ops[i].name == "translate")
            translateAt = i;
        if (spy.ops[i].name == "drawLabel")
            break;
    }
    EXPECT_NEAR(spy.ops[translateAt].args[0], 112.4583, 1e-4);
    EXPECT_NEAR(spy.ops[translateAt].args[1], 100, 1e-12);
    EXPECT_EQ(std::count(names.begin(), names.end(), "rotate"), 0);
    const SpyOp& halo = labels[0];
    const SpyOp& text = labels[1];
    // The halo is the same text drawn first with a stroke paint as its foreground; the plain text
    // follows without one and covers the inner part of that stroke.
    ASSERT_TRUE(halo.span && halo.span->foreground);
    EXPECT_EQ(halo.span->foreground->style, PaintStyle::stroke);
    EXPECT_EQ(halo.span->foreground->strokeWidth, 2.5);
    EXPECT_EQ(halo.span->foreground->color, Color(0xFFFFFFFFu));
    EXPECT_EQ(halo.span->foreground->strokeJoin, StrokeJoin::round);
    ASSERT_TRUE(text.span);
    EXPECT_FALSE(text.span->foreground);
    EXPECT_EQ(text.text, "Bank");
    // The default anchor is the middle of the label's left edge, so both draws start at x = 0 and
    // half the laid-out height above the attach point. Halo and text must share the origin or the
    // outline would not fit the letters.
    const double h = layoutLabel(*text.span)->height();
    for (const SpyOp* op : {&halo, &text}) {
        EXPECT_EQ(op->args[0], 0.0);
        EXPECT_NEAR(op->args[1], -h / 2, 1e-9);
        EXPECT_EQ(op->label->textAlign, TextAlign::left);
    }
}

TEST_F(StationPassTest, LabelPlacementAndText)
{
    struct Case {
        const char* name;
        std::function<void(StationData&)> edit;
        TextAlign align;
        int lines;
        double rotate; // 0: no rotate call
    };
    // The break in the King's Cross title is a backslash followed by the letter n, not a line
    // feed, and the label code turns the pair into a new line. An empty edit leaves the plain
    // one-line title.
    const Case cases[] = {
        {"title only", {}, TextAlign::left, 1, 0},
        {"a backslash-n breaks the title", [](StationData& s) { s.title = "King's\\nCross"; s.titleFollowsName = false; },
         TextAlign::left, 2, 0},
        {"subtitle on its own line", [](StationData& s) { s.subtitle = "for the museum"; }, TextAlign::left, 2, 0},
        {"anchored bottom-middle above", [](StationData& s) { s.labelAnchor = {0.5, 1}; s.labelAngle = 0; },
         TextAlign::center, 1, 0},
        {"turned 90 degrees", [](StationData& s) { s.labelRotation = 90; }, TextAlign::left, 1, kPi / 2},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.stations = {station("s", {100, 100}, {1}, StationState::normal, c.edit)};
        const SpyDrawTarget spy = spyStations(scene);
        const auto labels = spy.opsNamed("drawLabel");
        ASSERT_EQ(labels.size(), 2u) << c.name;
        const SpyOp& text = labels[1];
        EXPECT_EQ(text.label->textAlign, c.align) << c.name;
        const LabelLayoutPtr layout = layoutLabel(*text.span, c.align);
        EXPECT_EQ(layout->paragraph->lines().size(), static_cast<std::size_t>(c.lines)) << c.name;
        const auto rotations = spy.opsNamed("rotate");
        if (c.rotate == 0) {
            EXPECT_TRUE(rotations.empty()) << c.name;
        } else {
            ASSERT_EQ(rotations.size(), 1u) << c.name;
            EXPECT_NEAR(rotations[0].args[0], c.rotate, 1e-12) << c.name;
        }
        // The box's anchor point sits on the attach point.
        const StationData& s = *scene.stations[0];
        // Asks getLabelTransform where the anchor belongs and compares that with what was drawn:
        // the logged origin plus the local anchor, mapped through the logged transform, must land
        // on the world anchor. This holds for the turned label too, because it turns about that
        // very point.
        const LabelTransform t = getLabelTransform(s.position, s.labelAnchor, std::nullopt, s.labelAngle,
                                                   2 * getStationOuterRadius(s, scene.lines), layout->width(),
                                                   layout->height());
        const QPointF anchorInWorld = text.transform.map(QPointF(text.args[0] + t.localAnchor.x, text.args[1] + t.localAnchor.y));
        EXPECT_NEAR(anchorInWorld.x(), t.worldAnchor.x, 1e-9) << c.name;
        EXPECT_NEAR(anchorInWorld.y(), t.worldAnchor.y, 1e-9) << c.name;
        // Above the station the label's bottom middle sits 9.4583 (outer radius with padding) plus
        // a gap of 3 over the centre: 100 - 12.4583 = 87.5417.
        if (c.align == TextAlign::center) {
            EXPECT_NEAR(t.worldAnchor.y, 100 - 9.4583 - 3, 1e-4) << c.name;
        }
    }
}

TEST_F(StationPassTest, StepFreePictogramAndColours)
{
    for (const StationState state : {StationState::stepFreeTrain, StationState::stepFreePlatform}) {
        Scene scene;
        scene.zoom = 8;
        scene.stations = {station("s", {50, 50}, {1}, state)};
        const QImage image = paintStations(scene, QSize(800, 800));
        const bool train = state == StationState::stepFreeTrain;
        // The centre is pixel (400, 400) at zoom 8. The first sample lies 2.5 units right and 5
        // up, which is (16, 4) in the icon's 24-unit box after dividing by 0.625 and adding 12, a
        // spot the pictogram covers. The second is 5 right and 5 up, icon point (20, 4), which it
        // leaves free, so the symbol's fill shows. The two states swap these colours.
        const QRgb head = image.pixel(400 + 20, 400 - 40);
        const QRgb body = image.pixel(400 + 40, 400 - 40);
        EXPECT_TRUE(near(head, train ? 0xFFFFFFFFu : kBlue)) << describe(head);
        EXPECT_TRUE(near(body, train ? kBlue : 0xFFFFFFFFu)) << describe(body);

        const SpyDrawTarget spy = spyStations(scene);
        const auto paths = spy.opsNamed("drawPath");
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0].paint->color, Color(train ? 0xFFFFFFFFu : kBlue));
        // Scaled by 0.625 about the centre: the 24-unit box spans 15 units.
        const QPointF corner = paths[0].transform.map(QPointF(0, 0));
        const QPointF far = paths[0].transform.map(QPointF(24, 24));
        EXPECT_NEAR(corner.x(), 50 - 7.5, 1e-9);
        EXPECT_NEAR(far.y(), 50 + 7.5, 1e-9);
    }
}

TEST_F(StationPassTest, PictogramStaysUprightAndSitsOnTheCapsuleCentre)
{
    struct Case {
        const char* name;
        std::function<void(StationData&)> edit;
        Point centre;
    };
    // A stretch of 20 lengthens the capsule to one side, so its centre moves by half of that at
    // right angles to the line. For a line at 45 degrees this is 10 times (-0.707, 0.707), from
    // (50, 50) to about (42.93, 57.07).
    const Case cases[] = {
        {"turned along a 45 degree line", {}, {50, 50}},
        {"stretched forward by 20", [](StationData& s) { s.stretchForward = 20; },
         Point(50, 50) + Point(-std::sin(kPi / 4), std::cos(kPi / 4)) * 10},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.segments = {makeStraight("d", {0, 0}, {100, 100})};
        scene.stations = {station("s", {50, 50}, {1}, StationState::stepFreePlatform, c.edit)};
        const SpyDrawTarget spy = spyStations(scene);
        const auto paths = spy.opsNamed("drawPath");
        ASSERT_EQ(paths.size(), 1u) << c.name;
        // m12 and m21 are the off-diagonal terms of the transform; both zero means that the
        // pictogram is only moved and scaled, although the symbol around it is drawn turned by 45
        // degrees.
        EXPECT_NEAR(paths[0].transform.m12(), 0, 1e-12) << c.name;
        EXPECT_NEAR(paths[0].transform.m21(), 0, 1e-12) << c.name;
        const QPointF centre = paths[0].transform.map(QPointF(12, 12));
        EXPECT_NEAR(centre.x(), c.centre.x, 1e-9) << c.name;
        EXPECT_NEAR(centre.y(), c.centre.y, 1e-9) << c.name;
        // The symbol itself turns.
        const auto rotations = spy.opsNamed("rotate");
        ASSERT_FALSE(rotations.empty()) << c.name;
        EXPECT_NEAR(rotations[0].args[0], kPi / 4, 1e-9) << c.name;
    }
}

TEST_F(StationPassTest, StateColoursAndDimensions)
{
    struct Case {
        const char* name;
        std::vector<MetroLinePtr> lines;
        std::vector<std::int64_t> lineIds;
        StationState state;
        std::uint32_t ring;
        std::uint32_t fill;
        double ringWidth;
        double ringSize;
        double paddingWidth;
    };
    // A normal station takes its ring colour from its line when it has one, and a fixed colour
    // with two lines or none. An id that matches no line falls back to the first line, and a map
    // without lines to a colour of its own. The other states ignore the line colours. In each row
    // the padding stroke is the ring stroke plus 4: 5 gives 9, and 1.7 gives 5.7.
    const Case cases[] = {
        {"one line: its colour", {makeLine(1, kRed)}, {1}, StationState::normal, kRed, 0xFFFFFFFFu, 5, 9.9167, 9},
        {"two lines", {makeLine(1, kRed), makeLine(2, kGreen)}, {1, 2}, StationState::normal, 0xFF444466u, 0xFFFFFFFFu, 5,
         9.9167, 9},
        {"no line", {makeLine(1, kRed)}, {}, StationState::normal, 0xFF444466u, 0xFFFFFFFFu, 5, 9.9167, 9},
        {"an unknown line: the first line's colour", {makeLine(1, kRed)}, {7}, StationState::normal, kRed, 0xFFFFFFFFu, 5,
         9.9167, 9},
        {"a map without lines", {}, {1}, StationState::normal, 0xFF3A78D4u, 0xFFFFFFFFu, 5, 9.9167, 9},
        {"interchange", {makeLine(1, kRed)}, {1}, StationState::interchange, 0xFF403F44u, 0xFFFFFFFFu, 5, 17.5, 9},
        {"step-free platform", {makeLine(1, kRed)}, {1}, StationState::stepFreePlatform, kBlue, 0xFFFFFFFFu, 1.7, 20.8, 5.7},
        {"step-free train", {makeLine(1, kRed)}, {1}, StationState::stepFreeTrain, kBlue, kBlue, 5, 17.5, 9},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.lines = c.lines;
        scene.stations = {station("s", {100, 100}, c.lineIds, c.state)};
        const SpyDrawTarget spy = spyStations(scene);
        const auto rings = strokesOfWidth(spy, "drawRRect", c.ringWidth);
        ASSERT_EQ(rings.size(), 1u) << c.name;
        EXPECT_EQ(rings[0].paint->color, Color(c.ring)) << c.name;
        EXPECT_NEAR(rings[0].args[2] - rings[0].args[0], c.ringSize, 1e-4) << c.name;
        EXPECT_EQ(strokesOfWidth(spy, "drawRRect", c.paddingWidth).size(), 1u) << c.name;
        bool filled = false;
        for (const SpyOp& op : spy.opsNamed("drawRRect"))
            filled = filled || (op.paint->style == PaintStyle::fill && op.paint->color == Color(c.fill));
        EXPECT_TRUE(filled) << c.name;
    }
}

// ---- Rotation ----

TEST_F(StationPassTest, RotationAlongTheNearestOwnSegment)
{
    struct Case {
        const char* name;
        std::vector<MetroLinePtr> lines;
        std::vector<SegmentPtr> segments;
        std::vector<std::int64_t> lineIds;
        std::optional<double> angle;
    };
    // A quarter circle of radius 50 about the origin, from (50, 0) to (0, 50). Its middle is the
    // point (r, r) below with r = 50 / sqrt(2) = 35.36, where the tangent is (-0.707, 0.707), an
    // angle of 3 pi / 4.
    const SegmentPtr quarter = [] {
        SegmentFields f;
        f.id = "arc";
        f.start = {50, 0};
        f.end = {0, 50};
        f.lineId = 1;
        f.entryTangent = {0, 1};
        f.exitTangent = {-1, 0};
        return std::make_shared<const ArcSegment>(f, Point(0, 0), 50.0);
    }();
    const double r = 50 / std::sqrt(2.0);
    // The angle runs from a segment's start to its end, so a reversed 45 degree line gives -3 pi /
    // 4 and not pi / 4. A line turns the station only within its reach, here (10 + 5) / 2 + 2 =
    // 9.5 units, which is why one 9.6 away gives no angle. Of two equally near lines the thinner
    // wins, then the first in the list; r + 2 puts both 2 units from the station.
    const Case cases[] = {
        {"no line ids", {makeLine(1, kRed)}, {makeStraight("a", {0, 0}, {100, 100})}, {}, std::nullopt},
        {"a 45 degree line", {makeLine(1, kRed)}, {makeStraight("a", {0, 0}, {100, 100})}, {1}, kPi / 4},
        {"the other way round", {makeLine(1, kRed)}, {makeStraight("a", {100, 100}, {0, 0})}, {1}, -3 * kPi / 4},
        {"a foreign line does not turn it", {makeLine(1, kRed), makeLine(2, kGreen)},
         {makeStraight("a", {0, 0}, {100, 100}, 2)}, {1}, std::nullopt},
        {"beyond the reach (10 + 5) / 2 + 2", {makeLine(1, kRed)}, {makeStraight("a", {0, r + 9.6 - 0.0}, {100, r + 9.6})},
         {1}, std::nullopt},
        {"a zero-length segment", {makeLine(1, kRed)}, {makeStraight("a", {r, r}, {r, r})}, {1}, std::nullopt},
        {"equal distance: the thinner line", {makeLine(1, kRed, 10), makeLine(2, kGreen, 6)},
         {makeStraight("h", {0, r + 2}, {100, r + 2}, 1), makeStraight("v", {r + 2, 0}, {r + 2, 100}, 2)}, {1, 2}, kPi / 2},
        {"equal distance and reach: the first", {makeLine(1, kRed), makeLine(2, kGreen)},
         {makeStraight("h", {0, r + 2}, {100, r + 2}, 1), makeStraight("v", {r + 2, 0}, {r + 2, 100}, 2)}, {1, 2}, 0},
        {"on the arc: its tangent", {makeLine(1, kRed)}, {quarter}, {1}, 3 * kPi / 4},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.lines = c.lines;
        scene.segments = c.segments;
        scene.stations = {station("s", {r, r}, c.lineIds)};
        const CanvasPainter painter(inputsFor(scene));
        const auto angle = _stationInnerBlobRotationAngle(painter, *scene.stations[0], {r, r});
        ASSERT_EQ(angle.has_value(), c.angle.has_value()) << c.name;
        if (c.angle) {
            EXPECT_NEAR(*angle, *c.angle, 0.02) << c.name;
        }
        // The hook the frame calls gives the same.
        EXPECT_EQ(painterHooks().stationInnerBlobRotationAngle(painter, *scene.stations[0], {r, r}), angle) << c.name;
    }
}

TEST_F(StationPassTest, TileModeBlobsTakeTheirLines)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> excluded;
        std::vector<std::uint32_t> ringColours;
    };
    const Case cases[] = {
        {"the main blob in the nearest line's colour, a tile in its line's", {}, {kRed, kGreen}},
        {"the nearest line excluded: no main blob", {1}, {kGreen}},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.lines = {makeLine(1, kRed), makeLine(2, kGreen)};
        scene.segments = {makeStraight("a", {0, 100}, {200, 100}, 1), makeStraight("b", {0, 115}, {200, 115}, 2)};
        scene.stations = {station("s", {100, 100}, {1, 2}, StationState::normal, [&](StationData& s) {
            s.stretchForward = 20;
            s.excludedLineIds = c.excluded;
        })};
        const SpyDrawTarget spy = spyStations(scene);
        std::vector<std::uint32_t> colours;
        for (const SpyOp& op : strokesOfWidth(spy, "drawRRect", 5))
            colours.push_back(op.paint->color.argb);
        // Comparing the whole list also fixes the order, the main blob first and then the tile.
        // The layers below are twice the blobs, since each blob is drawn in the underlay and again
        // in the top layer.
        EXPECT_EQ(colours, c.ringColours) << c.name;
        // Each blob is cut by the other line passing it: one layer per blob.
        EXPECT_EQ(spy.opsNamed("saveLayer").size(), 2 * c.ringColours.size()) << c.name;
    }
}

// ---- Punch-outs ----

TEST_F(StationPassTest, ForeignLinesShowThroughNormalStations)
{
    struct Case {
        const char* name;
        SegmentPtr blue;
        bool cut;
        bool layers; // an overlap line: the symbol goes into layers of its own
    };
    // The blue line passes 2 units right of the centre, exactly through it, or stops level with
    // it. Only the first has a side to cut away. The line through the centre still gets the layers
    // yet leaves no cut; the one that ends at the station does not count as crossing and needs
    // neither.
    const Case cases[] = {
        {"beside the centre: cut on its side", makeStraight("b", {102, 0}, {102, 200}, 2), true, true},
        {"through the exact centre: no cut", makeStraight("b", {100, 0}, {100, 200}, 2), false, true},
        {"ending beside the centre: no cut", makeStraight("b", {102, 0}, {102, 100}, 2), false, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.lines = {makeLine(1, kRed), makeLine(2, kBlue)};
        scene.segments = {makeStraight("r", {0, 100}, {200, 100}, 1), c.blue};
        scene.stations = {station("s", {100, 100})};
        const QImage image = paintStations(scene, QSize(800, 800));
        // (105, 104) lies inside the ring's stroke on the right, where the blue track runs
        // beneath, so it shows blue only if the symbol was erased there. The second point, (98.5,
        // 104), is left of the centre and stays red in all three cases, because the cut is kept to
        // one side.
        const QRgb through = pixelAt(image, {105, 104}, 4);
        if (c.cut)
            EXPECT_TRUE(near(through, kBlue)) << c.name << " " << describe(through);
        else
            EXPECT_FALSE(near(through, kBlue, 40)) << c.name << " " << describe(through);
        const QRgb ring = pixelAt(image, {98.5, 104}, 4);
        EXPECT_TRUE(near(ring, kRed)) << c.name << " " << describe(ring);

        const SpyDrawTarget spy = spyStations(scene);
        const auto layers = spy.opsNamed("saveLayer");
        EXPECT_EQ(layers.size(), c.layers ? 2u : 0u) << c.name;
        const auto cuts = strokesOfWidth(spy, "drawPath", 10.5);
        if (!c.cut) {
            EXPECT_TRUE(cuts.empty()) << c.name;
            continue;
        }
        // Underlay and top layer each: layer, symbol, clip to the half-plane, the cut, close.
        ASSERT_EQ(cuts.size(), 2u) << c.name;
        // dstOut removes what is already in the current layer wherever the path covers it. Without
        // a layer of its own for the symbol it would erase the track below as well, and the blue
        // line could not show through.
        EXPECT_EQ(cuts[0].paint->blendMode, BlendMode::dstOut);
        EXPECT_EQ(cuts[0].paint->strokeCap, StrokeCap::round);
        const auto clips = spy.opsNamed("clipPath");
        ASSERT_EQ(clips.size(), 2u);
        EXPECT_NEAR(clips[0].args[0], 100, 1e-9); // the half-plane x > 100
        EXPECT_NEAR(clips[0].args[2], 100 + 20480, 1e-6);
        // saveLayer is logged at the depth outside it, so a greater depth means the cut was issued
        // within the layer.
        EXPECT_GT(cuts[0].depth, layers[0].depth);
    }
}

TEST_F(StationPassTest, OnlyNormalStationsAndForeignLinesAreCut)
{
    struct Case {
        const char* name;
        StationState state;
        std::vector<std::int64_t> lineIds;
        std::size_t layers;
    };
    // The blue line passes 3 units beside the centre in each case; only the state and the
    // station's own lines vary. Two layers are the underlay and the top layer; none means the
    // symbol is drawn straight onto the target.
    const Case cases[] = {
        {"normal", StationState::normal, {1}, 2},
        {"interchange", StationState::interchange, {1}, 0},
        {"step-free", StationState::stepFreeTrain, {1}, 0},
        {"its own line", StationState::normal, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.lines = {makeLine(1, kRed), makeLine(2, kBlue)};
        scene.segments = {makeStraight("r", {0, 100}, {200, 100}, 1), makeStraight("b", {103, 0}, {103, 200}, 2)};
        scene.stations = {station("s", {100, 100}, c.lineIds, c.state)};
        EXPECT_EQ(spyStations(scene).opsNamed("saveLayer").size(), c.layers) << c.name;
    }
}

// ---- The pass ----

TEST_F(StationPassTest, OrderCullingHiddenAndDrag)
{
    Scene scene;
    scene.stations = {
        station("a", {100, 100}, {1}, StationState::normal, [](StationData& s) { s.zIndex = 2; }),
        station("b", {300, 100}),
        station("c", {500, 100}),
        station("d", {700, 100}, {1}, StationState::interchange),
    };
    // Each station here fills one rounded rectangle, so the centres of the fills give the drawing
    // order. No segment turns the symbols, so the logged x is already the world x.
    const auto ringOrder = [](const SpyDrawTarget& spy) {
        std::vector<double> xs;
        for (const SpyOp& op : spy.opsNamed("drawRRect")) {
            if (op.paint->style == PaintStyle::fill)
                xs.push_back((op.args[0] + op.args[2]) / 2);
        }
        return xs;
    };
    // z ascending, ties in list order.
    EXPECT_EQ(ringOrder(spyStations(scene)), (std::vector<double>{300, 500, 700, 100}));

    // Hidden: neither drawn nor counted.
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    const auto hiddenC = [](CanvasPainterInputs& in) { in.hiddenStationIds = std::make_shared<StringSet>(StringSet{"c"}); };
    EXPECT_EQ(ringOrder(spyStations(scene, hiddenC)), (std::vector<double>{300, 700, 100}));

    // The probe counts what the pass draws over its rectangle and culls the rest, a dragged station where
    // it is shown.
    const Rect bounds = _stationLabelAndRingBoundsWorld(*scene.stations[1], scene.lines, {});
    const auto dragging = [](int index, Point offset) {
        return [index, offset](CanvasPainterInputs& in) {
            in.selectedStations = std::make_shared<IndexSet>(IndexSet{index});
            in.selectionDragPreviewOffset = offset;
        };
    };
    // The rectangle is the resting bounds of station b at x = 300. Moved by 400, b leaves it and
    // all four are culled; c moved by -200 from 500 comes to 300, so b and c are both drawn. The
    // hidden station counts on neither side, which is why the first row adds up to 3.
    const struct {
        const char* name;
        std::function<void(CanvasPainterInputs&)> edit;
        std::optional<Rect> rect;
        std::int64_t drawn;
        std::int64_t culled;
    } counted[] = {
        {"all of them, one hidden", hiddenC, std::nullopt, 3, 0},
        {"one met", {}, bounds, 1, 3},
        {"the met one dragged away", dragging(1, {400, 0}), bounds, 0, 4},
        {"another dragged onto it", dragging(2, {-200, 0}), bounds, 2, 2},
    };
    for (const auto& c : counted) {
        // The probe is on for this one pass only, and the expected numbers are those of a single
        // pass, so they rely on the counts starting from zero when it is switched on.
        probe.setEnabled(true);
        spyStations(scene, c.edit, c.rect);
        const auto counts = probe.snapshot();
        probe.setEnabled(false);
        EXPECT_EQ(counts.stationsDrawn, c.drawn) << c.name;
        EXPECT_EQ(counts.stationsCulled, c.culled) << c.name;
    }

    // A rectangle that only touches a station's bounds culls it.
    const Rect touching(bounds.right, -1000, bounds.right + 100, 1000);
    EXPECT_TRUE(ringOrder(spyStations(scene, {}, touching)).empty() || ringOrder(spyStations(scene, {}, touching)).front() != 300);
    const Rect overlapping(bounds.right - 0.01, -1000, bounds.right + 100, 1000);
    EXPECT_EQ(ringOrder(spyStations(scene, {}, overlapping)).front(), 300);

    // Selected: 0.58 alpha only while dragged, at the moved position.
    const auto selectB = [](Point offset) {
        return [offset](CanvasPainterInputs& in) {
            in.selectedStations = std::make_shared<IndexSet>(IndexSet{1});
            in.selectionDragPreviewOffset = offset;
        };
    };
    // Where the ring's centre lands, with the transform it was drawn under.
    const auto ringOf = [&](const SpyDrawTarget& spy, double x) -> std::optional<SpyOp> {
        // Returns a copy of the op, as the spy passed in is a temporary that is gone when the
        // result is read. Searching by position also tells the station from its drag ghost, which
        // stays at x = 300 while the station shows at 320.
        for (const SpyOp& op : strokesOfWidth(spy, "drawRRect", 5)) {
            if (std::abs(op.transform.map(QPointF((op.args[0] + op.args[2]) / 2, 0)).x() - x) < 1e-6)
                return op;
        }
        return std::nullopt;
    };
    const auto still = ringOf(spyStations(scene, selectB({0, 0})), 300);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->paint->color.alpha(), 255);
    const auto moved = ringOf(spyStations(scene, selectB({20, 0})), 320);
    ASSERT_TRUE(moved);
    // 0.58 of 255 is 147.9, rounded to an alpha of 148.
    EXPECT_EQ(moved->paint->color.alpha(), static_cast<int>(std::lround(0.58 * 255)));
}

// A station dragged together with its line keeps turning along it: the line is shown moved with it, so
// the station is not measured against the line where it was. Dragged away from a line that stays, or with
// one end of its line left behind, it is measured where it is shown.
TEST_F(StationPassTest, ADraggedStationTurnsAlongTheLineAsTheDragShowsIt)
{
    Scene scene;
    // The station lies at the midpoint of the segment, which goes 60 across and 30 down, so its
    // turn at rest is atan2(30, 60), about 0.464 radians.
    scene.segments = {makeStraight("slanted", Point(100, 100), Point(160, 130))};
    scene.stations = {makeStation("on it", Point(130, 115))};
    const double along = std::atan2(30.0, 60.0);
    // The turn and the centre on screen of the ring (stroke 5) the pass draws.
    const auto ring = [&](const std::vector<Point>& moving, Point offset) {
        const SpyDrawTarget spy = spyStations(scene, [&](CanvasPainterInputs& in) {
            in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
            auto nodes = std::make_shared<PointSet>();
            for (const Point& p : moving)
                nodes->insert(p);
            in.movingNodePositions = nodes;
            in.selectionDragPreviewOffset = offset;
        });
        // The last: a dragged station's ghost comes first.
        const std::vector<SpyOp> rings = strokesOfWidth(spy, "drawRRect", 5);
        EXPECT_EQ(rings.size(), offset == Point() ? 1u : 2u);
        // NaN fails each EXPECT_NEAR that follows, so a missing ring is reported and does not read
        // from an empty list.
        if (rings.empty())
            return std::pair(std::nan(""), Point());
        const SpyOp& op = rings.back();
        const QPointF centre = op.transform.map(QPointF((op.args[0] + op.args[2]) / 2, (op.args[1] + op.args[3]) / 2));
        // A turn by t has m11 = cos t and m12 = sin t, and a uniform scale cancels out in atan2,
        // so this reads the angle from the logged transform.
        return std::pair(std::atan2(op.transform.m12(), op.transform.m11()), Point(centre.x(), centre.y()));
    };
    const auto [atRest, restCentre] = ring({}, Point());
    EXPECT_NEAR(atRest, along, 1e-9);
    EXPECT_NEAR(restCentre.x, 130, 1e-9);
    // The offset moves the station from (130, 115) to (170, 115) in each case. From there the
    // segment where it was is about 18 units away, out of reach, so a station dragged alone is
    // drawn unturned.
    struct Case {
        const char* name;
        std::vector<Point> moving;
        double turn;
    } cases[] = {
        {"with its whole line", {Point(100, 100), Point(160, 130)}, along},
        {"away from a line that stays", {}, 0},
        {"with one end of its line left behind", {Point(100, 100)}, 0},
    };
    for (const Case& c : cases) {
        const auto [turn, centre] = ring(c.moving, Point(40, 0));
        EXPECT_NEAR(turn, c.turn, 1e-9) << c.name;
        EXPECT_NEAR(centre.x, 170, 1e-9) << c.name;
        EXPECT_NEAR(centre.y, 115, 1e-9) << c.name;
    }
}

// On pixels a station dragged with everything about it is composited from an image of its layers kept
// while the drag moves it by whole pixels: each step shows what drawing it there directly shows, a
// foreign line's cut and the translucent label included.
TEST_F(StationPassTest, AStationDraggedWithItsLinesShowsWhatDrawingItThereShows)
{
    Scene scene;
    scene.lines.push_back(makeLine(2, 0xFF0019A8u));
    scene.segments = {makeStraight("slanted", Point(20, 20), Point(80, 50)), makeStraight("across", Point(50, 10), Point(50, 60), 2)};
    StationData::Changes named;
    named.name = "Bank";
    scene.stations = {makeStation("on it", Point(50, 35))->copyWith(named)};
    const QSize size(560, 320);
    // At zoom 4 these are moves of 120, 148 and 148.4 pixels across and 20 down. The first two are
    // whole, so the second can shift the image kept from the first; the third is not and has to
    // come out right all the same.
    for (const Point offset : {Point(30, 5), Point(37, 5), Point(37.1, 5)}) {
        const auto drag = [&](CanvasPainterInputs& in) {
            in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
            // The four end points of both segments, so that both lines move along with the
            // station. drawTrack still draws them at their old place, in the kept and in the
            // direct picture alike, so the track adds no difference.
            in.movingNodePositions = std::make_shared<PointSet>(PointSet{Point(20, 20), Point(80, 50), Point(50, 10), Point(50, 60)});
            in.selectionDragPreviewOffset = offset;
        };
        const QImage kept = paintStations(scene, size, drag);
        // A recording draws the layers themselves; replayed at the scene's zoom.
        CanvasPainterInputs in = inputsFor(scene);
        drag(in);
        const CanvasPainter painter(in);
        RecordingCanvas recording;
        {
            CanvasDrawTarget recorder(recording);
            drawTrack(recorder, scene);
            const PaintFrame frame = frameFor(painter, QSizeF(size));
            _drawStationGlyphEffects(painter, recorder, frame.occluder, Color(0xFFFFFFFFu), {0}, 0, 1.25, scene.zoom);
            _drawStations(painter, recorder, frame, frame.occluder);
        }
        QImage direct = whiteImage(size.width(), size.height());
        {
            QPainterCanvas canvas(direct);
            canvas.scale(scene.zoom, scene.zoom);
            recording.endRecording()->playback(canvas);
        }
        if (offset == Point(37, 5))
            saveGrab(kept, "station_dragged_with_its_lines.png");
        const Stray stray = strayFrom(kept, direct, qRgb(255, 255, 255), 8);
        // The floor on ink keeps two empty pictures from passing as equal.
        EXPECT_GT(stray.ink, 2000) << offset.x;
        EXPECT_LE(stray.worst, 8) << offset.x;
    }
}

// A list in which records were replaced (as a move makes) finds each station where it is now, both
// while the replaced ones are kept aside and after so many that the index is rebuilt.
TEST_F(StationPassTest, ReplacedRecordsAreFoundWhereTheyAreNow)
{
    Scene scene;
    for (int i = 0; i < 4; ++i)
        scene.stations.push_back(station("s" + std::to_string(i), {100.0 + 300 * i, 100}));
    CanvasPainterInputs in = inputsFor(scene);
    // One line topology for the unchanged segments, as the canvas keeps it per revision.
    const PaintFrame frame = frameFor(CanvasPainter(in), QSizeF(800, 800));
    // Looks through a window of 40 by 40 units around x. The stations are far enough apart for it
    // to meet one at most, so the list holds the ring found there or nothing.
    const auto drawnAt = [&](double x) {
        const CanvasPainter painter(in);
        SpyDrawTarget spy;
        _drawStations(painter, spy, frame, Rect(x - 20, 80, x + 20, 120));
        std::vector<double> xs;
        for (const SpyOp& op : strokesOfWidth(spy, "drawRRect", 5))
            xs.push_back((op.args[0] + op.args[2]) / 2);
        return xs;
    };
    EXPECT_EQ(drawnAt(400), (std::vector<double>{400}));
    // Station 1 walks far away and back, station 3 moves once per step: beyond what is kept aside.
    for (int step = 1; step <= 80; ++step) {
        // The list is copied and the two records are replaced by new ones, not changed in place,
        // since the painter made before still shares the old list and records.
        auto stations = std::make_shared<std::vector<StationDataPtr>>(*in.stations);
        StationData::Changes moved;
        // Odd steps put station 1 at 5001, 5003 and so on, even steps back at 400, while station 3
        // goes from 1003 up to 1240. Two new records per step make 160 in all.
        moved.position = Point(step % 2 ? 5000.0 + step : 400.0, 100);
        (*stations)[1] = (*stations)[1]->copyWith(moved);
        moved.position = Point(1000.0 + 3 * step, 100);
        (*stations)[3] = (*stations)[3]->copyWith(moved);
        in.stations = stations;
        const double x1 = step % 2 ? 5000.0 + step : 400.0;
        ASSERT_EQ(drawnAt(x1), (std::vector<double>{x1})) << step;
        ASSERT_EQ(drawnAt(1000.0 + 3 * step), (std::vector<double>{1000.0 + 3 * step})) << step;
        // The old place must be empty too, or an index that kept the outdated entry next to the
        // new one would pass.
        if (step % 2) {
            ASSERT_TRUE(drawnAt(400).empty()) << step;
        }
    }
}

// A large map's index is made side by side: the stations it finds in a rectangle are those a walk over
// every station finds, in the same order. Labels of every kind: told from their characters, with markup,
// beyond ASCII, on two lines.
TEST_F(StationPassTest, ALargeMapsIndexFindsWhatAWalkOverEveryStationFinds)
{
    Scene scene;
    const char* names[] = {"Bank", "Wokingham Park and Ride", "*Bold* Street", "Top\\nBottom", "H\u00f4tel de Ville"};
    // A grid of 70 columns 37 units apart and rows 41 apart, so x goes up to 2553 and y to 2911,
    // close enough for labels to reach over neighbours.
    for (int i = 0; i < 5000; ++i) {
        scene.stations.push_back(station("s" + std::to_string(i), {37.0 * (i % 70), 41.0 * (i / 70)}, {1},
                                         StationState::normal, [&](StationData& s) {
                                             s.titleFollowsName = true;
                                             // The remainders by 5, 3 and 4 mix names, endings and
                                             // sides independently: by i % 3 a station has a
                                             // subtitle, a number after its name or neither, and
                                             // each fourth one has its label on the left.
                                             s.name = std::string(names[i % 5]) + (i % 3 == 1 ? " " + std::to_string(i % 17) : "");
                                             s.subtitle = i % 3 == 0 ? "Interchange" : "";
                                             s.labelAnchor = i % 4 == 0 ? Point(1, 0.5) : Point(0, 0.5);
                                             s.labelAngle = i % 4 == 0 ? -90 : 90;
                                         }));
    }
    const CanvasPainter painter(inputsFor(scene));
    const PaintFrame frame = frameFor(painter, QSizeF(800, 800));
    const auto ringCentres = [&](const Rect& rect, bool walk) {
        // With the probe on, the pass walks every station to count it.
        RenderDebugProbe& probe = RenderDebugProbe::instance();
        probe.setEnabled(walk);
        SpyDrawTarget spy;
        _drawStations(painter, spy, frame, rect);
        probe.setEnabled(false);
        std::vector<std::pair<double, double>> out;
        for (const SpyOp& op : strokesOfWidth(spy, "drawRRect", 5))
            out.emplace_back((op.args[0] + op.args[2]) / 2, (op.args[1] + op.args[3]) / 2);
        return out;
    };
    // The last two lie left of the first column and right of the last one at 2553, so no station
    // centre is in them and just what reaches outwards from the stations can meet them.
    std::vector<Rect> rects{Rect(0, 0, 300, 300), Rect(1000, 700, 1400, 760), Rect(2400, 2700, 2600, 3000),
                            Rect(-60, 1200, -5, 1300), Rect(2580, -50, 2700, 30)};
    // Thin strips inside the far ends of stations' bounds, which meet them by their labels only.
    for (std::size_t i = 0; i < scene.stations.size(); i += 23) {
        const Rect b = _stationLabelAndRingBoundsWorld(*scene.stations[i], scene.lines, {});
        const double y = (b.top + b.bottom) / 2;
        // Each strip is a quarter unit wide and 2 high, between 0.25 and 0.5 units inside the
        // edge: near enough to test the bounds tightly, far enough in to do more than touch them.
        rects.emplace_back(b.right - 0.5, y - 1, b.right - 0.25, y + 1);
        rects.emplace_back(b.left + 0.25, y - 1, b.left + 0.5, y + 1);
    }
    std::size_t total = 0;
    for (const Rect& rect : rects) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>{rect.left, rect.top, rect.right, rect.bottom}));
        const auto found = ringCentres(rect, false);
        EXPECT_EQ(found, ringCentres(rect, true));
        total += found.size();
    }
    // Two empty lists are equal as well, so the sum makes sure that the rectangles did meet
    // stations.
    EXPECT_GT(total, 100u);
}

TEST_F(StationPassTest, HoveredPaddingAndFeedbackHooks)
{
    // The overrides only note that they were called and do not pass on to the base class, so no
    // ghost or highlight is drawn. That is why exactly two padding strokes are expected even in
    // the case with a drag.
    struct FeedbackHooks : ProgramPainterHooks {
        std::vector<std::string> calls;
        void drawStationDragGhost(const CanvasPainter&, DrawTarget&, const PaintFrame&, int index) override
        {
            calls.push_back("ghost:" + std::to_string(index));
        }
        void drawStationLabelHighlight(const CanvasPainter&, DrawTarget&, const PaintFrame&, int index) override
        {
            calls.push_back("highlight:" + std::to_string(index));
        }
        void drawStationToolCursorPreview(const CanvasPainter&, DrawTarget&, const PaintFrame&) override
        {
            calls.push_back("cursor");
        }
    };
    auto hooks = std::make_shared<FeedbackHooks>();
    ScopedPainterHooks scoped(hooks);
    Scene scene;
    scene.stations = {station("a", {100, 100}), station("b", {300, 100})};
    struct Case {
        const char* name;
        std::function<void(CanvasPainterInputs&)> edit;
        std::uint32_t padding;
        std::vector<std::string> calls;
    };
    // The hovered station gets its own padding colour, a different one under the delete tool, and
    // a call to the highlight hook; strict mode turns off both. A dragged one has white at alpha
    // 0x94, which is 148, or 0.58 of full opacity. The cursor preview is called once for the pass,
    // with no station index.
    const Case cases[] = {
        {"hovered", [](CanvasPainterInputs& in) { in.hoveredStation = 0; }, 0xFFAADDFFu, {"highlight:0"}},
        {"hovered with the delete tool", [](CanvasPainterInputs& in) { in.hoveredStation = 0; in.tool = MapTool::delete_; },
         0xFFFF7777u, {"highlight:0"}},
        {"hovered while strict", [](CanvasPainterInputs& in) { in.hoveredStation = 0; in.v2StrictOnly = true; },
         0xFFFFFFFFu, {}},
        {"dragged", [](CanvasPainterInputs& in) {
             in.selectedStations = std::make_shared<IndexSet>(IndexSet{0});
             in.selectionDragPreviewOffset = {0, 10};
         },
         0x94FFFFFFu, {"ghost:0"}},
        {"the station tool with a pointer", [](CanvasPainterInputs& in) {
             in.tool = MapTool::station;
             in.mousePos = Point(10, 10);
         },
         0xFFFFFFFFu, {"cursor"}},
    };
    for (const Case& c : cases) {
        hooks->calls.clear();
        const SpyDrawTarget spy = spyStations(scene, c.edit);
        EXPECT_EQ(hooks->calls, c.calls) << c.name;
        const auto paddings = strokesOfWidth(spy, "drawRRect", 9);
        ASSERT_EQ(paddings.size(), 2u) << c.name;
        EXPECT_EQ(paddings[0].paint->color, Color(c.padding)) << c.name;
        EXPECT_EQ(paddings[1].paint->color, Color(0xFFFFFFFFu)) << c.name;
    }
}

// ---- Bounds ----

TEST_F(StationPassTest, BoundsHoldRingAndLabel)
{
    const std::vector<MetroLinePtr> lines{makeLine(1, kRed)};
    const auto s = station("s", {100, 100});
    const Rect b = _stationLabelAndRingBoundsWorld(*s, lines, {});
    // Square of side 2 (s + 18) around the station, 4 more all round; the label to the right.
    const double size = getStationSize(*s, lines);
    EXPECT_NEAR(b.left, 100 - (size + 18) - 4, 1e-9);
    // The attach point is at 112.4583, so the right edge has to be more than 36 units beyond it:
    // the label's width must be part of the bounds.
    EXPECT_GT(b.right, 112.4583 + 16 + 20);
    EXPECT_EQ(painterHooks().stationLabelAndRingBoundsWorld(*s, lines, {}), b);
}

TEST_F(StationPassTest, BoundsHoldATallInlineGlyph)
{
    auto glyph = std::make_shared<GlyphData>();
    glyph->id = "g_tall";
    glyph->alias = "tall";
    glyph->scale = 4;
    // The square is encoded to a PNG because a glyph carries encoded bytes; resolve() starts the
    // decoding and the drain finishes it, so the layout below can take the glyph's size into
    // account.
    QImage square(20, 20, QImage::Format_ARGB32);
    square.fill(QColor(0x10, 0x60, 0xC0));
    glyph->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(square, "png")));
    const std::vector<GlyphPtr> glyphs{glyph};
    GlyphDecodeCache::instance().resolve(*glyph);
    drainUiTasks();
    const std::vector<MetroLinePtr> lines{makeLine(1, kRed)};
    // Anchored at the bottom middle above the station: the label grows upwards.
    const auto s = station("s", {100, 100}, {1}, StationState::normal, [](StationData& d) {
        d.title = "Bank :tall:";
        d.titleFollowsName = false;
        d.labelAnchor = {0.5, 1};
        d.labelAngle = 0;
    });
    const Rect b = _stationLabelAndRingBoundsWorld(*s, lines, glyphs);
    const GlyphLabelLayoutPtr layout = _stationLabelLayout(glyphs, s->labelAnchor, "Bank :tall:", "");
    ASSERT_EQ(layout->placeholders.size(), 1u);
    EXPECT_NEAR(layout->placeholders[0].height, 44, 1e-9);
    // The glyph slot's top lies about 44 units above the attach point, 12.5 above the station.
    const double glyphTop = 100 - 9.4583 - 3 - layout->painter->height() + layout->painter->placeholderBoxes()[0].top;
    // glyphTop goes up from the label's bottom edge at 100 - 12.4583 = 87.5417 by the label's
    // height, then down by the slot's own top. The bounds must reach above it with the glyph list
    // and stay below it without, where the alias stands for no glyph; this shows that the glyph
    // made the difference.
    EXPECT_LT(b.top, glyphTop);
    const Rect plain = _stationLabelAndRingBoundsWorld(*s, lines, {});
    EXPECT_GT(plain.top, glyphTop);
}

// Ranges told on several threads at once, of labels whose character pairs are mostly measured there for
// the first time, are those told one by one afterwards.
TEST_F(StationPassTest, RangesToldSideBySideAreThoseToldOneByOne)
{
    const std::vector<MetroLinePtr> lines{makeLine(1, kRed)};
    // A fixed seed gives the same labels on each run, so a failure can be repeated; the title is
    // printed with it.
    std::mt19937 random(23);
    // Printable ASCII without markup, the characters shaping joins and the escape.
    std::string alphabet;
    for (char c = ' '; c <= '~'; ++c) {
        if (std::string_view("*_~^[:<>=|\\xX").find(c) == std::string_view::npos)
            alphabet.push_back(c);
    }
    std::vector<StationDataPtr> stations;
    for (int i = 0; i < 2000; ++i) {
        std::string title, subtitle;
        for (int k = 0; k < 12; ++k)
            title.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)]);
        for (int k = 0; k < i % 7; ++k)
            subtitle.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)]);
        stations.push_back(station("s" + std::to_string(i), {3.0 * i, 100}, {1}, StationState::normal, [&](StationData& d) {
            d.titleFollowsName = false;
            d.title = title;
            d.subtitle = subtitle;
        }));
    }
    // One slot per station exists before the threads start. Thread t fills slots t, t + 4, t + 8
    // and so on, so no two write to the same one and the vector needs no lock; what is exercised
    // is the state shared inside the range function.
    std::vector<std::optional<StationBoundsRange>> sideBySide(stations.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < stations.size(); i += 4)
                sideBySide[i] = _stationLabelAndRingBoundsRange(*stations[i], lines);
        });
    }
    // All are joined before a slot is read, and before the single-threaded calls, so those do not
    // run alongside the others.
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const auto alone = _stationLabelAndRingBoundsRange(*stations[i], lines);
        ASSERT_TRUE(alone.has_value()) << stations[i]->title;
        ASSERT_TRUE(sideBySide[i].has_value()) << stations[i]->title;
        EXPECT_EQ(sideBySide[i]->lower, alone->lower) << stations[i]->title;
        EXPECT_EQ(sideBySide[i]->upper, alone->upper) << stations[i]->title;
    }
}

// The range told from a label's characters holds the laid-out bounds whatever the text, its placement and
// the label typography: the tile index trusts it wherever both ends reach the same tiles.
TEST_F(StationPassTest, BoundsRangeHoldsTheLaidOutBounds)
{
    const std::vector<MetroLinePtr> lines{makeLine(1, kRed)};
    // The texts aim at where a sum of character widths can go wrong: very wide and very narrow
    // runs, pairs that fonts commonly kern such as AV and To, blanks at the ends, breaks in the
    // middle and at the end, an empty title and a subtitle that is just a break.
    const struct {
        const char* title;
        const char* subtitle;
    } texts[] = {
        {"A", ""},
        {"Bank", ""},
        {"WWWWWWWWWWWWWWWW", ""},
        {"iiiiiiiiiiiiiiiiiiiiiiii", ""},
        {"Wokingham Park and Ride Interchange 1234", "Platforms 1-4"},
        {"St. Paul's (Upper) @ 9/10", "\\n"},
        {"Trailing spaces   ", "  leading"},
        {"AV To Ty Wa LT", ""},
        {"AVAVAVAVAVAVAVAVAV", "'J'J'J'J'J'J'J'J'J"},
        {"\"J\" 'J' 7, 7. Yo Exeter Oxford-on-Sea", "Bow-on-Sea"},
        {"Line\\nstop", ""},
        {"Top\\n\\nBottom", "Sub\\ntitle"},
        {"", "Only a subtitle"},
        {"Ends with a break\\n", ""},
    };
    const Point anchors[] = {{0, 0.5}, {1, 0.5}, {0.5, 0}, {0.5, 1}, {0, 0}, {1, 1}, {0.5, 0.5}, {0.3, 0.8}};
    const double rotations[] = {0, 30, -90, 180, 247.5};
    const struct {
        double size;
        bool subtitleScales;
        double fixedSubtitle;
    } typography[] = {{11, true, 9}, {6.5, true, 9}, {24, false, 30}, {11, false, 4}};
    // The typography is held in process-wide variables. They are changed for the loops, so the
    // values are saved here and put back below for the tests that run later.
    const double saved[] = {kStationLabelFontSize, kFixedStationLabelSubtitleFontSize};
    const bool savedScales = kStationLabelSubtitleScalesWithLabel;
    int checked = 0;
    for (const auto& type : typography) {
        kStationLabelFontSize = type.size;
        kStationLabelSubtitleScalesWithLabel = type.subtitleScales;
        kFixedStationLabelSubtitleFontSize = type.fixedSubtitle;
        for (const auto& text : texts) {
            for (const Point anchor : anchors) {
                for (const double rotation : rotations) {
                    const auto s = station("s", {100, 100}, {1}, StationState::normal, [&](StationData& d) {
                        d.titleFollowsName = false;
                        d.title = text.title;
                        d.subtitle = text.subtitle;
                        d.labelAnchor = anchor;
                        // Angle, rotation and stretch all come from the one rotation value, which
                        // varies them together without another loop: 30 gives an angle of 30 * 0.7
                        // - 40 = -19 and no stretch, 180 gives 86 and a stretch of 12.
                        d.labelAngle = rotation * 0.7 - 40;
                        d.labelRotation = rotation;
                        d.stretchForward = rotation > 100 ? 12 : 0;
                    });
                    const std::string name = std::string(text.title) + " / " + text.subtitle + " at "
                        + std::to_string(anchor.x) + "," + std::to_string(anchor.y) + " turned "
                        + std::to_string(rotation) + ", size " + std::to_string(type.size);
                    // The laid-out bounds lie between two boxes: upper encloses them and lower is
                    // enclosed by them. The edges therefore compare in opposite directions, left
                    // and top one way, right and bottom the other.
                    const Rect exact = _stationLabelAndRingBoundsWorld(*s, lines, {});
                    const auto range = _stationLabelAndRingBoundsRange(*s, lines);
                    ASSERT_TRUE(range.has_value()) << name;
                    EXPECT_LE(range->upper.left, exact.left) << name;
                    EXPECT_LE(range->upper.top, exact.top) << name;
                    EXPECT_GE(range->upper.right, exact.right) << name;
                    EXPECT_GE(range->upper.bottom, exact.bottom) << name;
                    EXPECT_GE(range->lower.left, exact.left) << name;
                    EXPECT_GE(range->lower.top, exact.top) << name;
                    EXPECT_LE(range->lower.right, exact.right) << name;
                    EXPECT_LE(range->lower.bottom, exact.bottom) << name;
                    ++checked;
                }
            }
        }
    }
    kStationLabelFontSize = saved[0];
    kFixedStationLabelSubtitleFontSize = saved[1];
    kStationLabelSubtitleScalesWithLabel = savedScales;
    // Four typographies, 14 texts, 8 anchors and 5 rotations make 2240 combinations; the count
    // shows that none was left out.
    EXPECT_EQ(checked, 4 * 14 * 8 * 5);

    // What characters cannot tell is laid out.
    const struct {
        const char* name;
        std::function<void(StationData&)> edit;
    } refused[] = {
        {"markup", [](StationData& d) { d.title = "*Bank*"; }},
        {"a glyph alias", [](StationData& d) { d.title = "Bank :tall:"; }},
        {"beyond ASCII", [](StationData& d) { d.title = "Zürich"; }},
        {"a tab", [](StationData& d) { d.subtitle = "a\tb"; }},
        {"an arrow", [](StationData& d) { d.title = "Bank -> Monument"; }},
        {"an x beside a figure", [](StationData& d) { d.title = "Platforms 2x3"; }},
        {"an anchor outside the label", [](StationData& d) { d.labelAnchor = {1.5, 0.5}; }},
        {"a position that is not finite", [](StationData& d) { d.position = {std::nan(""), 0}; }},
    };
    // An empty result is the right answer here, not an error: it tells the caller that the label
    // must be laid out. Each row changes one thing in an otherwise plain station named Bank.
    for (const auto& c : refused) {
        const auto s = station("s", {100, 100}, {1}, StationState::normal, [&](StationData& d) {
            d.titleFollowsName = false;
            c.edit(d);
        });
        EXPECT_FALSE(_stationLabelAndRingBoundsRange(*s, lines).has_value()) << c.name;
    }
}

// ---- Halo bands ----

class StationHaloTest : public StationPassTest {
protected:
    // The base class resets the painter state, so it has to run before the glyph is resolved.
    // Draining here leaves the glyph decoded but none of its bands built, which
    // BandAppearsOnceBuilt starts from. The label is nothing but the glyph.
    void SetUp() override
    {
        StationPassTest::SetUp();
        auto made = std::make_shared<GlyphData>();
        made->id = "g_square";
        made->alias = "sq";
        QImage square(20, 20, QImage::Format_ARGB32);
        square.fill(QColor(0xE3, 0x20, 0x17));
        made->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(square, "png")));
        glyph = made;
        GlyphDecodeCache::instance().resolve(*glyph);
        drainUiTasks();
        scene.glyphs = {glyph};
        scene.stations = {station("s", {40, 40}, {1}, StationState::normal, [](StationData& d) {
            d.title = ":sq:";
            d.titleFollowsName = false;
        })};
    }

    // The glyph slot in world units.
    Rect glyphBox() const
    {
        // The world anchor less the local anchor is the label's top left corner, to which the
        // slot's box is added. This fits only an unrotated label on the first station in the list,
        // so scenes of this fixture keep the glyph station first. A drag offset is not included.
        const StationData& s = *scene.stations[0];
        const GlyphLabelLayoutPtr layout = _stationLabelLayout(scene.glyphs, s.labelAnchor, ":sq:", "");
        const LabelTransform t = getLabelTransform(s.position, s.labelAnchor, std::nullopt, s.labelAngle,
                                                   2 * getStationOuterRadius(s, scene.lines), layout->painter->width(),
                                                   layout->painter->height());
        const Rect b = layout->painter->placeholderBoxes().at(0);
        const Point o = t.worldAnchor - t.localAnchor;
        return Rect(b.left + o.x, b.top + o.y, b.right + o.x, b.bottom + o.y);
    }

    // On black (the box under the label), the bands then the top layer.
    QImage paintOnBlack(const CanvasPainter& painter, double inner = 0, double outer = 1.25) const
    {
        QImage image(480, 320, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.scale(scene.zoom, scene.zoom);
        const PaintFrame frame = frameFor(painter, QSizeF(image.size()));
        // Only station 0 gets a band. Painting with the defaults is also how the tests have a band
        // asked for, so later calls that expect it to be ready use the same distances and zoom.
        _drawStationGlyphEffects(painter, target, frame.occluder, Color(0xFFFFFFFFu), {0}, inner, outer, scene.zoom);
        _drawStationsTop(painter, target, frame, frame.occluder);
        return image;
    }

    // out is measured in world units from the right edge of the slot at half its height. With an
    // outer distance of 1.25, a value of 0.5 falls on the band and 2 beyond it.
    QRgb besideGlyph(const QImage& image, double out) const
    {
        const Rect box = glyphBox();
        return pixelAt(image, {box.right + out, (box.top + box.bottom) / 2}, scene.zoom);
    }

    Scene scene;
    GlyphPtr glyph;
};

TEST_F(StationHaloTest, BandAppearsOnceBuilt)
{
    const CanvasPainter painter(inputsFor(scene));
    // The first paint finds no band: it asks for one and draws without it, so the spot stays
    // black. The drain builds the band and the next paint shows it. The pass does not wait for it,
    // so a caller must paint again.
    const QImage first = paintOnBlack(painter);
    EXPECT_TRUE(near(besideGlyph(first, 0.5), 0xFF000000u)) << describe(besideGlyph(first, 0.5));
    drainUiTasks();
    const QImage second = paintOnBlack(painter);
    EXPECT_TRUE(near(besideGlyph(second, 0.5), 0xFFFFFFFFu)) << describe(besideGlyph(second, 0.5));
    EXPECT_TRUE(near(besideGlyph(second, 2), 0xFF000000u)) << describe(besideGlyph(second, 2));
    // The glyph itself over its band.
    const Rect box = glyphBox();
    EXPECT_TRUE(near(pixelAt(second, box.center(), scene.zoom), kRed));

    // Inner equal to outer draws nothing.
    SpyDrawTarget spy;
    _drawStationGlyphEffects(painter, spy, Rect(0, 0, 200, 200), Color(0xFFFFFFFFu), {0}, 1.25, 1.25, 4);
    EXPECT_TRUE(spy.ops.empty());
    // Hidden stations and indices beyond the list are skipped.
    _drawStationGlyphEffects(painter, spy, Rect(0, 0, 200, 200), Color(0xFFFFFFFFu), {3, -1}, 0, 1.25, 4);
    // The scene has one station, so 3 and -1 are both outside the list and nothing may be logged
    // for them.
    EXPECT_TRUE(spy.ops.empty());
}

// While a station is dragged its ghost keeps the label's glyph bands (white at 0.7) at the stored place;
// the pass draws the station itself, and its bands, at the moved place.
TEST_F(StationHaloTest, TheDragGhostsBandsStayAtTheStoredPosition)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    CanvasPainterInputs in = inputsFor(scene);
    auto selected = std::make_shared<IndexSet>();
    selected->insert(0);
    in.selectedStations = selected;
    in.selectionDragPreviewOffset = Point(50, 0);
    const CanvasPainter painter(in);
    // Painted once to have the band asked for, since without it neither call below would log a
    // drawGlyphEffect.
    paintOnBlack(painter);
    drainUiTasks(); // the bands are built
    const Rect stored = glyphBox();
    for (const bool ghost : {true, false}) {
        SpyDrawTarget spy;
        if (ghost)
            _drawStationDragGhost(painter, spy, frameFor(painter, QSizeF(480, 320)), 0);
        else
            _drawStationGlyphEffects(painter, spy, Rect(0, 0, 200, 200), Color(0xFFFFFFFFu), {0}, 0, 1.25, scene.zoom);
        const auto bands = spy.opsNamed("drawGlyphEffect");
        ASSERT_EQ(bands.size(), 1u) << (ghost ? "ghost" : "pass");
        // The band's box in world units: the spy logs it in the label frame, under the frame's transform.
        const QPointF centre = bands[0].transform.map(
            QPointF((bands[0].args[0] + bands[0].args[2]) / 2, (bands[0].args[1] + bands[0].args[3]) / 2));
        const double expectedX = stored.center().x + (ghost ? 0 : 50);
        EXPECT_NEAR(centre.x(), expectedX, 0.01) << (ghost ? "ghost" : "pass");
        EXPECT_NEAR(centre.y(), stored.center().y, 0.01);
        if (ghost) {
            // 0.7 of 255 is 178.5, rounded up to 179, which is 0xB3.
            EXPECT_EQ(bands[0].paint->color, Color(0xB3FFFFFFu));
        }
    }
}

// A fixture map to look at: the four states, a station a foreign line punches through, a stretched
// capsule and a stretched normal station in tiles, and a label with an inline glyph on its band over a
// grey box. Saved under the temporary folder's velloria-grabs; the checks keep to a few pixels.
TEST_F(StationHaloTest, FixtureMapGrab)
{
    constexpr std::uint32_t kGrey = 0xFF707070u;
    scene.zoom = 2;
    scene.lines = {makeLine(1, kRed), makeLine(2, kBlue), makeLine(3, kGreen)};
    // The blue line runs 2 units right of the third station at x = 240, beside its centre, which
    // makes the cut. The green one runs 15 below the red, within the stretch of 20 that the last
    // two stations have.
    scene.segments = {makeStraight("r", {0, 100}, {780, 100}, 1), makeStraight("b", {242, 0}, {242, 240}, 2),
                      makeStraight("g", {520, 115}, {780, 115}, 3)};
    const auto named = [](const char* name, std::function<void(StationData&)> more = {}) {
        return [name, more](StationData& d) {
            d.name = name;
            d.title = name;
            if (more)
                more(d);
        };
    };
    scene.stations = {
        station("glyph", {40, 100}, {1}, StationState::normal, named(":sq:", [](StationData& d) { d.titleFollowsName = false; })),
        station("interchange", {140, 100}, {1}, StationState::interchange, named("Interchange")),
        station("punched", {240, 100}, {1}, StationState::normal, named("Punched")),
        station("train", {340, 100}, {1}, StationState::stepFreeTrain, named("Train")),
        station("platform", {440, 100}, {1}, StationState::stepFreePlatform, named("Platform")),
        station("tiles", {560, 100}, {1, 3}, StationState::normal, named("Tiles", [](StationData& d) { d.stretchForward = 20; })),
        station("capsule", {680, 100}, {1, 3}, StationState::interchange, named("Capsule", [](StationData& d) {
            d.stretchForward = 20;
        })),
    };
    const QSize size(1600, 480);
    // Everything is made anew on each call, so the two paints differ only in whether the glyph's
    // band has been built. The grey box goes over the track and under the bands and labels, so a
    // white band can be told from the paper.
    const auto paint = [&]() {
        const CanvasPainter painter(inputsFor(scene));
        QImage image = whiteImage(size.width(), size.height());
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.scale(scene.zoom, scene.zoom);
        drawTrack(target, scene);
        target.drawRect(Rect(51, 84, 100, 116), Paint::fill(Color(kGrey)));
        const PaintFrame frame = frameFor(painter, QSizeF(size));
        _drawStationGlyphEffects(painter, target, frame.occluder, Color(0xFFFFFFFFu), {0, 1, 2, 3, 4, 5, 6}, 0, 1.25,
                                 scene.zoom);
        _drawStations(painter, target, frame, frame.occluder);
        return image;
    };
    paint();
    drainUiTasks(); // the glyph's band is built
    const QImage image = paint();
    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(dir + "/station_pass_fixture.png"));

    // The blue line shows through the punched station beside its centre; the glyph sits on a white band
    // over the grey box.
    EXPECT_TRUE(near(pixelAt(image, {243, 97}, scene.zoom), kBlue)) << describe(pixelAt(image, {243, 97}, scene.zoom));
    // The point just tested is 3 units right of and 3 above the punched station's centre, inside
    // the ring's stroke, so blue there means the ring was cut. The grey 2 units beside the glyph
    // shows that the band has ended.
    EXPECT_TRUE(near(besideGlyph(image, 0.5), 0xFFFFFFFFu)) << describe(besideGlyph(image, 0.5));
    EXPECT_TRUE(near(besideGlyph(image, 2), kGrey)) << describe(besideGlyph(image, 2));
    EXPECT_TRUE(near(pixelAt(image, glyphBox().center(), scene.zoom), kRed));
}

TEST_F(StationHaloTest, BandFollowsTheGlyphBoxHeightFirst)
{
    const CanvasPainter painter(inputsFor(scene));
    // Asks for the band with the same distances and zoom as the spy call below, so that after the
    // drain that call finds it and logs one effect.
    paintOnBlack(painter);
    drainUiTasks();
    SpyDrawTarget spy;
    _drawStationGlyphEffects(painter, spy, Rect(0, 0, 200, 200), Color(0xFFFFFFFFu), {0}, 0, 1.25, 4);
    const auto effects = spy.opsNamed("drawGlyphEffect");
    ASSERT_EQ(effects.size(), 1u);
    const Rect box = glyphBox();
    // The drawn box exceeds the slot on each side by the outer distance plus two device pixels:
    // 1.25 + 2 / 4 = 1.75 units. The band image has double resolution: 1.25 units at zoom 4 are 5
    // device pixels, twice that plus 3 is 13, and both sides together add 26 to the width checked
    // below.
    const double grow = 1.25 + 2.0 / 4;
    // Drawn in the label's frame at the attach point.
    const QPointF topLeft = effects[0].transform.map(QPointF(effects[0].args[0], effects[0].args[1]));
    const QPointF bottomRight = effects[0].transform.map(QPointF(effects[0].args[2], effects[0].args[3]));
    EXPECT_NEAR(topLeft.x(), box.left - grow, 1e-9);
    EXPECT_NEAR(topLeft.y(), box.top - grow, 1e-9);
    EXPECT_NEAR(bottomRight.x(), box.right + grow, 1e-9);
    EXPECT_NEAR(bottomRight.y(), box.bottom + grow, 1e-9);
    // Band pixels: twice the device box plus padding of ceil(2 × 5) + 3 on each side.
    EXPECT_EQ(effects[0].args[4], std::ceil(2 * box.width() * 4) + 2 * 13);
}

TEST_F(StationHaloTest, PreparedBandsAreThereOnTheFirstPaintAndStayPinned)
{
    const CanvasPainter painter(inputsFor(scene));
    // 120 by 80 units at zoom 4 are the 480 by 320 pixels that paintOnBlack draws. The pins are
    // the future's value, so the band stays held while prepared holds it.
    UiFuture<GlyphBandPinsPtr> prepared = painter.prepareGlyphEffectsForOutput(Rect(0, 0, 120, 80), scene.zoom);
    drainUiTasks();
    ASSERT_TRUE(prepared.isReady());
    ASSERT_FALSE(prepared.hasError());
    EXPECT_EQ(prepared.value()->size(), 1u);

    // Thirty other bands of the glyph, more than its limit, before the output is drawn.
    const GlyphAssetPtr asset = GlyphDecodeCache::instance().peek(glyph->id);
    ASSERT_TRUE(asset && asset->effects);
    // Each call asks for a band of another size, so they compete with the prepared one for places
    // in the cache. It must outlast them, although it is the oldest, because it is pinned.
    for (int i = 0; i < 30; ++i)
        asset->effects->ensureBand(20 + i, 20 + i, 0, 2);
    drainUiTasks();
    const QImage image = paintOnBlack(painter);
    EXPECT_TRUE(near(besideGlyph(image, 0.5), 0xFFFFFFFFu)) << describe(besideGlyph(image, 0.5));

    // Released, the band is one of many again.
    prepared = {};
    // Dropping the future has let go of the pins, so with thirty more bands of new sizes the cache
    // can go back within its limit.
    for (int i = 30; i < 60; ++i)
        asset->effects->ensureBand(20 + i, 20 + i, 0, 2);
    drainUiTasks();
    EXPECT_LE(asset->effects->bandCount(), GlyphEffectCache::kMaxBands);
}

// ---- The cache ----

// A display list takes each plainly drawn station as kept from an earlier recording; whatever changed in
// between (line colours, a moved record, anti-aliasing, hover, a drag, the label glyphs) must show in it
// exactly as in a pass drawn afresh.
TEST_F(StationPassTest, KeptStationRecordingsFollowWhatTheyWereDrawnFrom)
{
    Scene scene;
    scene.lines = {makeLine(1, kRed), makeLine(2, kBlue)};
    scene.segments = {makeStraight("r", {0, 50}, {300, 50}, 1), makeStraight("b", {102, 0}, {102, 150}, 2)};
    scene.stations = {station("a", {100, 50}), station("b", {200, 50}, {1}, StationState::interchange),
                      station("c", {60, 110}, {2}, StationState::stepFreeTrain,
                              [](StationData& d) { d.subtitle = "Upper\\nlevel"; })};
    const QSize size(1200, 640);
    CanvasPainterInputs in = inputsFor(scene);
    // One line topology for the unchanged segments, as the canvas keeps it per revision.
    const PaintFrame frame = frameFor(CanvasPainter(in), QSizeF(size));
    const auto recordedThenReplayed = [&](const CanvasPainterInputs& in) {
        const CanvasPainter painter(in);
        RecordingCanvas recording;
        CanvasDrawTarget recorder(recording);
        _drawStations(painter, recorder, frame, frame.occluder);
        const PicturePtr picture = recording.endRecording();
        QImage image = whiteImage(size.width(), size.height());
        QPainterCanvas canvas(image);
        canvas.scale(scene.zoom, scene.zoom);
        picture->playback(canvas);
        return image;
    };
    const auto direct = [&](const CanvasPainterInputs& in) {
        const CanvasPainter painter(in);
        QImage image = whiteImage(size.width(), size.height());
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.scale(scene.zoom, scene.zoom);
        _drawStations(painter, target, frame, frame.occluder);
        return image;
    };

    struct Step {
        const char* name;
        std::function<void(CanvasPainterInputs&)> change;
    };
    // The steps build on each other, since each changes the same inputs and the kept recordings
    // live on from one to the next. The second changes nothing, to have the recordings used as
    // they are; the later ones alter something a recording could depend on, and the hover and the
    // drag are each taken back by the step after.
    const Step steps[] = {
        {"first recording", [](CanvasPainterInputs&) {}},
        {"again from kept recordings", [](CanvasPainterInputs&) {}},
        {"line colours", [](CanvasPainterInputs& i) {
             i.metroLines = std::make_shared<std::vector<MetroLinePtr>>(
                 std::vector<MetroLinePtr>{makeLine(1, kGreen), makeLine(2, kBlue)});
         }},
        {"one record moved", [](CanvasPainterInputs& i) {
             auto stations = std::make_shared<std::vector<StationDataPtr>>(*i.stations);
             StationData::Changes moved;
             moved.position = Point(230, 50);
             (*stations)[1] = (*stations)[1]->copyWith(moved);
             i.stations = stations;
         }},
        {"anti-aliasing off", [](CanvasPainterInputs& i) { i.disableAntiAliasing = true; }},
        {"anti-aliasing on, hovered", [](CanvasPainterInputs& i) {
             i.disableAntiAliasing = false;
             i.hoveredStation = 0;
         }},
        {"dragged", [](CanvasPainterInputs& i) {
             i.hoveredStation.reset();
             i.selectedStations = std::make_shared<IndexSet>(IndexSet{2});
             i.selectionDragPreviewOffset = Point(15, 10);
         }},
        {"dropped", [](CanvasPainterInputs& i) { i.selectionDragPreviewOffset = Point(); }},
    };
    QImage previous;
    for (const Step& step : steps) {
        step.change(in);
        const QImage expected = direct(in);
        EXPECT_LE(maxImageDistance(recordedThenReplayed(in), expected), 2) << step.name;
        // Guards the test itself: unless the step changes the picture by more than 40, a stale
        // recording would match as well. The repeated step is left out because it is meant to look
        // the same.
        if (!previous.isNull() && std::string(step.name) != "again from kept recordings") {
            EXPECT_GT(maxImageDistance(previous, expected), 40) << step.name << " changes nothing drawn";
        }
        previous = expected;
    }
}

TEST_F(StationPassTest, RepaintLaysOutNoText)
{
    Scene scene;
    scene.lines = {makeLine(1, kRed), makeLine(2, kGreen)};
    scene.segments = {makeStraight("a", {0, 100}, {400, 100}, 1), makeStraight("b", {200, 0}, {203, 200}, 2)};
    for (int i = 0; i < 8; ++i)
        scene.stations.push_back(station("s" + std::to_string(i), {20.0 + 45 * i, 100}, {1},
                                         i % 2 ? StationState::interchange : StationState::normal,
                                         [i](StationData& d) { d.subtitle = i % 3 ? "" : "Line\\nstop"; }));
    CanvasPainterInputs in = inputsFor(scene);
    // Built once per document revision, as the canvas hands it in.
    in.lineRenderCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    QImage image = whiteImage(400, 300);
    QPainterCanvas canvas(image);
    // The first paint fills the caches and may lay out and prepare as much as it needs. The
    // counters are read after it, so the checks at the end see just what the second paint added,
    // which must be nothing. Both painters get the same inputs, the line cache among them.
    CanvasPainter(in).paint(canvas, QSizeF(400, 300));
    const std::uint64_t layouts = GlyphParagraph::layoutCount();
    const std::uint64_t prepared = stationPassPreparedCount();
    // A new painter over the same lists, as every frame makes.
    CanvasPainter(in).paint(canvas, QSizeF(400, 300));
    EXPECT_EQ(GlyphParagraph::layoutCount(), layouts);
    EXPECT_EQ(stationPassPreparedCount(), prepared);
}

// Recorded for display lists, a station's label is kept with its layout and placement: an edit of the lines
// records again only the labels it moves, and the recordings replay as the pass draws directly.
TEST_F(StationPassTest, AnEditRecordsAgainOnlyTheLabelsItMoves)
{
    Scene base;
    base.lines = {makeLine(1, kRed), makeLine(2, kGreen)};
    base.segments = {makeStraight("a", {0, 100}, {400, 100}, 1), makeStraight("b", {200, 0}, {203, 200}, 2)};
    for (int i = 0; i < 6; ++i)
        base.stations.push_back(station("s" + std::to_string(i), {20.0 + 45 * i, 100}, {1}));
    // The number is how many labels are to be recorded again. Moving this segment changes no
    // label, so it costs nothing, while a replaced station costs its own label and no other.
    const struct {
        const char* name;
        std::function<void(Scene&)> edit;
        std::uint64_t recorded;
    } cases[] = {
        {"a segment moved", [](Scene& s) { s.segments[1] = makeStraight("b", {110, 0}, {113, 200}, 2); }, 0},
        {"a station moved", [](Scene& s) { s.stations[3] = station("s3", {160, 60}, {1}); }, 1},
        {"a station renamed", [](Scene& s) {
             s.stations[5] = station("s5", s.stations[5]->position, {1}, StationState::normal,
                                     [](StationData& d) { d.name = d.title = "Mansion House"; });
         }, 1},
    };
    const QSize size(1600, 1000);
    const auto direct = [&](const Scene& scene) {
        const CanvasPainter painter(inputsFor(scene));
        const PaintFrame frame = frameFor(painter, QSizeF(size));
        QImage image = whiteImage(size.width(), size.height());
        QPainterCanvas canvas(image);
        CanvasDrawTarget target(canvas);
        target.scale(scene.zoom, scene.zoom);
        _drawStations(painter, target, frame, frame.occluder);
        return image;
    };
    for (const auto& c : cases) {
        // Recording the base scene after the reset fills the cache with its labels. The edited
        // copy shares the untouched records, so whatever the counter adds for it comes from the
        // edit.
        resetPainterProcessState();
        stationsRecordedThenReplayed(base, size);
        Scene edited = base;
        c.edit(edited);
        const std::uint64_t before = stationPassLabelRecordCount();
        const QImage kept = stationsRecordedThenReplayed(edited, size);
        EXPECT_EQ(stationPassLabelRecordCount() - before, c.recorded) << c.name;
        EXPECT_LE(maxImageDistance(kept, direct(edited)), 2) << c.name;
    }
}

// An edit of the segments makes again the symbols of the stations it reaches (cuts, node degrees at line
// ends, rotation, a stretched station's nearest line however far) and no others: drawn from the kept
// recordings, each edited scene looks as a cache built from nothing draws it.
TEST_F(StationPassTest, AnEditOfTheSegmentsMakesAgainOnlyTheSymbolsItReaches)
{
    Scene base;
    base.zoom = 1;
    base.lines = {makeLine(1, kRed), makeLine(2, kBlue), makeLine(3, kGreen)};
    // A red line along y = 100 with a station in the middle of each piece, 150 apart.
    for (int i = 0; i < 8; ++i) {
        // Pieces are 150 long, so station i sits at 75 + 150 i in the middle of its own and far
        // from the ends: s0 at 75, s3 at 525, s4 at 675, s6 at 975 and s7 at 1125.
        base.segments.push_back(makeStraight("r" + std::to_string(i), {150.0 * i, 100}, {150.0 * (i + 1), 100}, 1));
        base.stations.push_back(station("s" + std::to_string(i), {75.0 + 150 * i, 100}, {1}));
    }
    // Blue crosses s0 beside its centre (a cut) and ends beside s3's (none).
    base.segments.push_back(makeStraight("b0", {77, 0}, {77, 200}, 2));
    // b0 at x = 77 passes 2 units beside s0 over the whole height. b3 at 527 is as close to s3 but
    // stops at y = 100, level with the station, so it does not cut it until a case continues it
    // downwards.
    base.segments.push_back(makeStraight("b3", {527, 0}, {527, 100}, 2));
    // Far from every segment: its main blob takes the colour of the nearest line.
    base.stations.push_back(station("t", {900, 400}, {1, 2}, StationState::normal,
                                    [](StationData& d) { d.stretchForward = 20; }));
    const auto replacing = [](const char* id, SegmentPtr segment) {
        return [id, segment](Scene& s) {
            for (SegmentPtr& old : s.segments) {
                if (old->id() == id)
                    old = segment;
            }
        };
    };
    // The limit is an upper bound: the stations the edit reaches, plus the stretched one, which
    // looks for its nearest line at any distance. Moving b0 from 77 to 677 reaches s0 and s4,
    // which with the stretched one makes 3. The new green line is 120 units from that station,
    // against 300 for the red, and concerns it alone. The line inserted first shifts all the other
    // positions in the list, which must not count as a change.
    const struct {
        const char* name;
        std::function<void(Scene&)> edit;
        std::uint64_t mostPrepared; // of nine stations, the stretched one among them
    } cases[] = {
        {"a crossing line moved away", replacing("b0", makeStraight("b0", {-300, 0}, {-300, 200}, 2)), 2},
        {"a crossing line moved onto another station",
         replacing("b0", makeStraight("b0", {677, 0}, {677, 200}, 2)), 3},
        {"a line ending beside a station continued through it",
         [](Scene& s) { s.segments.push_back(makeStraight("b3+", {527, 100}, {527, 200}, 2)); }, 2},
        {"an own segment turned", replacing("r6", makeStraight("r6", {900, 25}, {1050, 175}, 1)), 2},
        {"a nearer line beside the stretched station",
         [](Scene& s) { s.segments.push_back(makeStraight("g", {850, 520}, {950, 520}, 3)); }, 1},
        {"a crossing line inserted first, every other segment moved down the list",
         [](Scene& s) { s.segments.insert(s.segments.begin(), makeStraight("b7", {1127, 0}, {1127, 200}, 2)); }, 2},
    };
    const QSize size(1250, 500);
    for (const auto& c : cases) {
        resetPainterProcessState();
        // Three pictures: the base scene, which fills the cache; the edited scene from what was
        // kept; and the same after a reset, from nothing. The first against the third shows that
        // the edit is visible, the second against the third that nothing outdated was used.
        const QImage before = stationsRecordedThenReplayed(base, size);
        Scene edited = base;
        c.edit(edited);
        const std::uint64_t prepared = stationPassPreparedCount();
        const QImage kept = stationsRecordedThenReplayed(edited, size);
        EXPECT_LE(stationPassPreparedCount() - prepared, c.mostPrepared) << c.name;
        resetPainterProcessState();
        const QImage fresh = stationsRecordedThenReplayed(edited, size);
        EXPECT_GT(maxImageDistance(before, fresh), 40) << c.name << " changes nothing drawn";
        EXPECT_LE(maxImageDistance(kept, fresh), 2) << c.name;
    }
}

// The kept pictures stay within their byte budget at the start of each frame: those of stations the last
// frame drew stay, older ones go and are recorded again, the same, when drawn again.
TEST_F(StationPassTest, KeptPicturesBeyondTheBudgetGoLeastRecentlyDrawnFirst)
{
    Scene scene;
    scene.zoom = 1;
    scene.segments = {makeStraight("a", {0, 100}, {1400, 100}, 1)};
    for (int i = 0; i < 4; ++i) {
        scene.stations.push_back(station("left" + std::to_string(i), {40.0 + 60 * i, 100}, {1}));
        scene.stations.push_back(station("right" + std::to_string(i), {1000.0 + 60 * i, 100}, {1}));
    }
    const CanvasPainter painter(inputsFor(scene));
    const PaintFrame frame = frameFor(painter, QSizeF(1600, 300));
    const Rect left(0, 0, 500, 300), right(900, 0, 1600, 300);
    // The budget is applied at the start of a frame, so this step is run between the drawings. The
    // returned work may be null, and is finished on the spot otherwise.
    const auto startFrame = [&] {
        if (const auto aside = _followStationPassesAside(painter, frame.lineCache))
            aside->finish();
    };
    const auto recordedThenReplayed = [&](const Rect& rect) {
        RecordingCanvas recording;
        CanvasDrawTarget recorder(recording);
        _drawStations(painter, recorder, frame, rect);
        QImage image = whiteImage(1600, 300);
        QPainterCanvas canvas(image);
        recording.endRecording()->playback(canvas);
        return image;
    };
    std::size_t kept[2] = {};
    for (const bool tight : {false, true}) {
        resetPainterProcessState();
        // With a budget of one byte just what the last frame drew survives. It is set after the
        // reset, which clears what the round before kept.
        if (tight)
            setStationPassByteBudget(1);
        startFrame();
        const QImage first = recordedThenReplayed(left);
        // Left, then right, then a new start: by then the right group was drawn in the last frame
        // and the left one is older, so under the tight budget the left group goes. Drawing it
        // again records its four labels anew, and none with the normal budget.
        startFrame();
        recordedThenReplayed(right);
        startFrame();
        kept[tight] = stationPassKeptBytes();
        const std::uint64_t before = stationPassLabelRecordCount();
        const QImage again = recordedThenReplayed(left);
        EXPECT_EQ(stationPassLabelRecordCount() - before, tight ? 4u : 0u) << tight;
        EXPECT_EQ(maxImageDistance(again, first), 0) << tight;
    }
    // Tight, only the right-hand stations the frame before drew were kept.
    EXPECT_GT(kept[1], 0u);
    EXPECT_LT(kept[1], kept[0]);
    resetPainterProcessState();
}

// Labels are kept per record: an edit lays out again only the labels of the records it replaced, and the
// kept labels, shapes and bounds draw what a pass with nothing kept draws.
TEST_F(StationPassTest, AnEditLaysOutOnlyTheLabelsOfReplacedStations)
{
    Scene base;
    base.lines = {makeLine(1, kRed), makeLine(2, kGreen)};
    base.segments = {makeStraight("a", {0, 100}, {400, 100}, 1), makeStraight("b", {200, 0}, {203, 200}, 2)};
    for (int i = 0; i < 8; ++i)
        base.stations.push_back(station("s" + std::to_string(i), {20.0 + 45 * i, 100}, {1}, StationState::normal,
                                        [i](StationData& d) { d.subtitle = i % 3 ? "" : "Line\\nstop"; }));
    base.stations.push_back(station("both", {201, 150}, {1, 2}));
    // Moving, removing or widening lines may change symbols and label places, but not the text
    // that is laid out, so these rows expect 0. Replacing or adding a record costs one layout,
    // also when the text stays the same, because the label is kept per record and a new record
    // starts without one.
    const struct {
        const char* name;
        std::function<void(Scene&)> edit;
        std::uint64_t laidOut;
    } cases[] = {
        {"a segment moved", [](Scene& s) { s.segments[1] = makeStraight("b", {110, 0}, {113, 200}, 2); }, 0},
        {"a segment removed", [](Scene& s) { s.segments.pop_back(); }, 0},
        {"a line widened", [](Scene& s) { s.lines[0] = makeLine(1, kRed, 22, 9); }, 0},
        {"a station moved", [](Scene& s) {
             s.stations[3] = station("s3", {160, 60}, {1}, StationState::interchange);
         }, 1},
        {"a station renamed", [](Scene& s) {
             s.stations[5] = station("s5", s.stations[5]->position, {1}, StationState::normal,
                                     [](StationData& d) { d.name = d.title = "Mansion House"; });
         }, 1},
        {"one more station", [](Scene& s) { s.stations.push_back(station("new", {300, 160}, {1})); }, 1},
    };
    const QSize size(1600, 1000);
    for (const auto& c : cases) {
        resetPainterProcessState();
        paintWith(inputsFor(base), base, size);
        Scene edited = base;
        c.edit(edited);
        const std::uint64_t before = stationPassLabelLayoutCount();
        // The counter is read around this one paint. The reset that follows makes the next picture
        // from nothing, and the two must be equal to the pixel. The last check paints the base
        // scene again to show that the edit was visible at all.
        const QImage kept = paintWith(inputsFor(edited), edited, size);
        EXPECT_EQ(stationPassLabelLayoutCount() - before, c.laidOut) << c.name;
        resetPainterProcessState();
        const QImage fresh = paintWith(inputsFor(edited), edited, size);
        EXPECT_EQ(maxImageDistance(kept, fresh), 0) << c.name;
        EXPECT_GT(maxImageDistance(fresh, paintWith(inputsFor(base), base, size)), 40) << c.name << " changes nothing";
    }
}

} // namespace
