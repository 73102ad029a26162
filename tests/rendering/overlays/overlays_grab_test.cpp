// Offscreen grabs of the overlays: canvas objects with selection rings and station feedback, the line
// tool drawing beside a line, and the select tool's node targets. Saved under the temporary folder's
// velloria-grabs for looking at; the checks keep to a few pixels.

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/render_target_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/glyphs/glyph_data.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/lines/lines.h"
#include "rendering/overlays/highlights.h"
#include "rendering/overlays/painter_snap.h"
#include "rendering/overlays/station_feedback.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/render_test_support.h"

#include <gtest/gtest.h>

using namespace vel;
using namespace vel::testing;

namespace {

// Size in pixels of the first three grabs. At their scale of 2 it shows 400 by 250 document units,
// the area their scenes are laid out in.
constexpr QSizeF kSize(800, 500);

// The selections are positions in the inputs' lists rather than ids: {0, 1} stands for the first
// two segments, {0} for the first station.
Shared<IndexSet> indices(std::initializer_list<int> list)
{
    auto set = std::make_shared<IndexSet>();
    for (int i : list)
        set->insert(i);
    return set;
}

class OverlayGrabs : public PainterTest {
protected:
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
};

TEST_F(OverlayGrabs, ObjectsRingsAndStationFeedback)
{
    StationData::Changes bank;
    bank.name = "Bank";
    bank.subtitle = "Dragged";
    StationData::Changes mill;
    mill.name = "Mill Road";
    mill.lineIds = std::vector<std::int64_t>{2};
    CanvasPainterInputs in;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u), makeLine(2, 0xFF0019A8u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{
        makeStraight("a", Point(20, 50), Point(380, 50), 1), makeStraight("b", Point(20, 210), Point(380, 210), 2)});
    in.stations = std::make_shared<std::vector<StationDataPtr>>(
        std::vector{makeStation("s1", Point(200, 50))->copyWith(bank), makeStation("s2", Point(90, 210), {2})->copyWith(mill)});

    // No pixel of this gradient is white: red runs from 40 to 217, green from 120 to 198 and blue
    // stays 200. That lets the check further down ask just for something other than white.
    QImage picture(60, 40, QImage::Format_RGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            picture.setPixel(x, y, qRgb(40 + 3 * x, 120 + 2 * y, 200));
    auto image = std::make_shared<ReferenceImageObjectData>();
    image->id = "img";
    image->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(picture, "png")));
    // With both anchors at 0 the position is the top left corner, so the picture covers (30, 90)
    // to (120, 150), which is pixels (60, 180) to (240, 300).
    image->position = Point(30, 90);
    image->width = 90;
    image->height = 60;
    image->anchorX = 0;
    image->anchorY = 0;
    image->opacity = 0.8;
    auto box = std::make_shared<DecoratedBoxObjectData>();
    box->id = "box";
    box->position = Point(250, 120);
    box->width = 120;
    box->height = 50;
    box->fillColor = Color(0xFF2B3A55u);
    box->borderColor = Color(0xFF8FA3C7u);
    box->borderWidth = 3;
    auto text = std::make_shared<TextLabelObjectData>();
    text->id = "txt";
    text->text = "Harbour";
    text->position = Point(250, 120);
    text->width = 120;
    text->height = 50;
    text->fontSize = 18;
    text->color = Color(0xFF2B3A55u);
    text->labelPadding = true;
    text->verticalAlign = TextVerticalAlign::center;
    text->zIndex = 1;
    auto render = std::make_shared<RenderTargetObjectData>();
    render->id = "target";
    render->position = Point(160, 100);
    render->width = 70;
    render->height = 60;
    render->anchorX = 0;
    render->anchorY = 0;
    in.canvasObjects = std::make_shared<std::vector<CanvasObjectPtr>>(std::vector<CanvasObjectPtr>{image, box, text, render});
    in.scale = 2;
    in.offset = Point(0, 0);
    in.canvasUnbounded = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.selectedLines = indices({0, 1});
    in.selectedStations = indices({0});
    in.selectionDragPreviewOffset = Point(0, 30);
    in.hoveredStation = 1;
    auto selectedObjects = std::make_shared<StringSet>();
    selectedObjects->insert("target");
    // These ids are not limited to reference images: here the render target is selected through
    // them.
    in.selectedImageIds = selectedObjects;
    in.tool = MapTool::select;

    // Each call starts from a fresh white image, so the second paint shows nothing left over from
    // the first. Each pass copies the inputs before changing them, which keeps the change of tool
    // out of the static pass.
    auto paint = [&] {
        QImage out(kSize.toSize(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::white);
        QPainterCanvas canvas(out);
        CanvasPainterInputs staticIn = in;
        staticIn.renderPass = CanvasRenderPass::staticLayer;
        CanvasPainter(staticIn).paint(canvas, kSize);
        CanvasPainterInputs dynamicIn = in;
        dynamicIn.renderPass = CanvasRenderPass::dynamicLayer;
        dynamicIn.tool = MapTool::line; // rings without node targets
        const CanvasPainter dynamic(dynamicIn);
        dynamic.paint(canvas, kSize);
        // The station pass's feedback steps.
        CanvasDrawTarget target(canvas);
        // paint() applies the inputs' scale itself, while the feedback functions draw in document
        // units under the transform the target already has. The factor here therefore has to equal
        // in.scale.
        target.save();
        target.scale(2, 2);
        // Index 0 is Bank, the station selected and dragged; index 1 on the next line is Mill
        // Road, the hovered one.
        _drawStationDragGhost(dynamic, target, PaintFrame{}, 0);
        _drawStationLabelHighlight(dynamic, target, 1);
        target.restore();
        return out;
    };
    paint(); // starts the reference image's decode
    // The decoded picture arrives through these queued tasks; unless they run here, the second
    // paint would lack it as well.
    drainUiTasks();
    const QImage out = paint();
    saveGrab(out, "overlays_objects_rings_feedback.png");

    // The reference image drawn, faded; the stripes' yellow; a selected segment's ring clear of its line.
    EXPECT_NE(out.pixel(100, 240), 0xFFFFFFFFu) << "reference image";
    int yellow = 0;
    // Row 205 is document y 102.5, just inside the render target's top edge, and x spans its whole
    // width of 140 pixels. Exact matches are counted, so the softened edges of the stripes stay
    // out.
    for (int x = 320; x < 460; ++x)
        yellow += out.pixel(x, 205) == 0xFFF6C800u;
    EXPECT_GT(yellow, 10) << "hazard stripes";
    EXPECT_EQ(qRed(out.pixel(60, 100)), 0xE3) << "the line itself";
    // 14 pixels are 7 units at scale 2. The line's own blue is 0x17, so its stroke cannot satisfy
    // this check.
    EXPECT_GT(qBlue(out.pixel(60, 100 - 14)), 200) << "the ring 7 units from the line";
}

TEST_F(OverlayGrabs, LineToolBesideALine)
{
    CanvasPainterInputs in;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u), makeLine(2, 0xFF0019A8u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{makeStraight("b", Point(20, 150), Point(380, 150), 2)});
    in.scale = 2;
    in.canvasUnbounded = true;
    in.renderPass = CanvasRenderPass::all;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.showGrid = false;
    in.tool = MapTool::line;
    in.showSnapKind = true;

    // Where the pointer snaps into the lane beside line 2, drawing from a start above it (free angles, so
    // that the lane can win).
    snapV2Settings().setAngleConstraint(false);
    const Point start(120, 70);
    std::optional<SnapPoint> side;
    Point cursor;
    // Rows are tried from y 100 towards the line at 150 in half units, with 20 x positions each,
    // and both loops stop at the first hit. Coming from above finds the lane on the side where the
    // start lies.
    for (double y = 100; y < 150 && !side; y += 0.5) {
        for (double x = 200; x < 300 && !side; x += 5) {
            SnapOptions options;
            options.lineStart = start;
            const SnapPoint s = documentSnap(in.segments, in.metroLines, 1, Point(x, y), 2, options).snapped;
            if (s.kind == SnapKind::sideSnap && s.source) {
                side = s;
                cursor = Point(x, y);
            }
        }
    }
    // A failing ASSERT_TRUE returns from the test at once, and this setting outlives the test. It
    // has to be put back before the assertion, or later tests would run with free angles. When a
    // snap is found it stays off until the paint is done.
    if (!side)
        snapV2Settings().setAngleConstraint(true);
    ASSERT_TRUE(side) << "no side snap beside the line";
    // The pointer is passed in pixels, hence the factor 2; the start and the preview points stay
    // in document units.
    in.mousePos = cursor * 2;
    in.lineStartScreen = start;
    in.linePreview = LinePreview{start, side->position};
    // A quarter arc from a lead-in point down to the snapped point.
    const Point end = side->position;
    // Half the drop from start to end is the radius. If end were (200, 140), r would be 35 and the
    // entry (165, 70), because 200 - 35 - 20 is still right of 120. With less room the lead-in is
    // 10 units long.
    const double r = std::abs(end.y - start.y) / 2;
    const Point entry(end.x - r - 20 > start.x ? end.x - r : start.x + 10, start.y);
    // The centre lies r below the entry and y grows downwards, so the angle of minus a quarter
    // turn is the entry itself, and the positive sweep bends from heading right to heading down.
    in.linePreviewSingleArc = ArcPreview{Point(entry.x, entry.y + r), r, -std::numbers::pi / 2, std::numbers::pi / 2};
    in.linePreviewArcEntry = entry;
    in.linePreviewArcExit = end;

    QImage out(kSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    {
        // The canvas ends with this block, before the image is saved and its pixels are read.
        QPainterCanvas canvas(out);
        CanvasPainter(in).paint(canvas, kSize);
    }
    snapV2Settings().setAngleConstraint(true);
    saveGrab(out, "overlays_line_tool.png");
    // The side guide in the alignment colour between the two lines, the line-start dot in the line's red.
    int guide = 0;
    for (int y = 2 * 150 - 40; y < 2 * 150; ++y)
        guide += channelDistance(out.pixel(qRound(end.x * 2), y), 0xFFFF3D7Fu) < 40;
    EXPECT_GT(guide, 3);
    EXPECT_EQ(out.pixel(240, 140), 0xFFE32017u);
}

TEST_F(OverlayGrabs, NodeTargetsWithOneSelectedNode)
{
    CanvasPainterInputs in;
    in.activeLineId = 1;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u), makeLine(2, 0xFF0019A8u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::vector{
        makeStraight("a", Point(40, 60), Point(160, 60), 1), makeStraight("b", Point(160, 60), Point(260, 160), 1),
        makeStraight("c", Point(260, 160), Point(360, 160), 1), makeStraight("d", Point(160, 20), Point(160, 220), 2)});
    in.scale = 2;
    in.canvasUnbounded = true;
    in.renderPass = CanvasRenderPass::all;
    in.skipTileCache = true;
    in.showWatermark = false;
    in.tool = MapTool::select;
    in.nodeTargetDashPhase = 0.6;
    auto selected = std::make_shared<PointSet>();
    // Nodes are identified by position, so this has to be the exact joint of b and c.
    selected->insert(Point(260, 160));
    in.selectedNodes = selected;
    in.hoveredNode = Point(160, 60);
    in.mousePos = Point(320, 120);

    QImage out(kSize.toSize(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    {
        QPainterCanvas canvas(out);
        CanvasPainter(in).paint(canvas, kSize);
    }
    saveGrab(out, "overlays_node_targets.png");
    // Idle target at (40, 60): the amber dot. Selected at (260, 160): the accent towards white.
    EXPECT_LE(channelDistance(out.pixel(80, 120), 0xFFE0A800u), 40) << describe(out.pixel(80, 120));
    EXPECT_GT(qBlue(out.pixel(520, 320)), 200) << describe(out.pixel(520, 320));
}

// The rings of many selected nodes go straight into the frame's pixels; they match the stroked circles
// drawn on other targets, overlapping rings and the dots of wide lines included.
TEST_F(OverlayGrabs, RingsOfManySelectedNodesMatchStrokedCircles)
{
    std::vector<SegmentPtr> segments;
    auto nodes = std::make_shared<PointSet>();
    // Chains of both widths, off the pixel grid, with nodes close enough for their rings to overlap.
    for (int row = 0; row < 6; ++row) {
        // The last row reaches furthest: it starts at x 22.8 and adds six steps of 26.2 and two of
        // 5.4, ending at 190.8. All chains thus fit the 220 units that the images below show.
        Point from(12.3 + 2.1 * row, 14.7 + 29.3 * row);
        for (int k = 0; k < 8; ++k) {
            // Every third step goes only 5.4 across instead of at least 21.7; the nodes at its two
            // ends are the ones whose rings overlap.
            const Point to = from + Point(k % 3 == 2 ? 5.4 : 21.7 + 0.9 * row, k % 2 == 0 ? 3.15 : -2.6);
            // The line changes with each step, so every inner joint brings a wide and a narrow
            // line together.
            segments.push_back(makeStraight("s" + std::to_string(row) + "-" + std::to_string(k), from, to, 1 + (row + k) % 2));
            nodes->insert(from);
            nodes->insert(to);
            from = to;
        }
    }
    CanvasPainterInputs in;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u, 10), makeLine(2, 0xFF0019A8u, 4)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>(std::move(segments));
    in.canvasUnbounded = true;
    in.selectedNodes = nodes;
    in.hoveredNode = *nodes->begin();
    PaintFrame frame;
    frame.visible = Rect(-1000, -1000, 1000, 1000);
    frame.active = frame.visible;
    frame.occluder = frame.visible;
    // _drawV2NodeDots is called without paint(), so the frame it reads is filled in by hand.
    // Nothing in it depends on the scale, and one cache serves all four.
    frame.lineCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    for (const double scale : {0.6, 1.0, 2.0, 3.3}) {
        in.scale = scale;
        // Takes any canvas, so that the image and the recording receive the same calls. It reads
        // in when it runs, so in.scale has to be set first.
        const auto draw = [&](Canvas& canvas) {
            CanvasDrawTarget target(canvas);
            target.scale(scale, scale);
            _drawV2NodeDots(CanvasPainter(in), target, frame);
        };
        const int side = static_cast<int>(std::ceil(220 * scale));
        QImage banded = whiteImage(side, side);
        {
            QPainterCanvas canvas(banded);
            draw(canvas);
        }
        // A recording is replayed circle by circle.
        RecordingCanvas recording;
        draw(recording);
        const PicturePtr circles = recording.endRecording();
        QImage stroked = whiteImage(side, side);
        {
            QPainterCanvas canvas(stroked);
            canvas.drawPicture(*circles);
        }
        if (scale == 2.0)
            saveGrab(banded, "overlays_many_node_rings.png");
        // Edge pixels are shaded by their centre's distance rather than the area covered, which differ
        // most where a curve meets the pixel grid obliquely.
        const Stray stray = strayFrom(banded, stroked, 0xFFFFFFFFu);
        // Two blank images would match perfectly, hence the check for ink. Of 4800 inked pixels,
        // at most 300 may be loose.
        EXPECT_GT(stray.ink, 0) << "at scale " << scale;
        EXPECT_LE(stray.worst, 64) << "at scale " << scale;
        EXPECT_LE(stray.loose, stray.ink / 16) << "at scale " << scale;
    }
}

// A dragged station's ghost stays where the station was: it is drawn once into a kept layer that holds all
// of it (turned shapes, stretched capsules and turned labels included) and composited as the drag goes on.
TEST_F(OverlayGrabs, ADraggedStationsGhostIsKeptWhereItWas)
{
    struct Case {
        const char* name;
        StationData::Changes changes;
    };
    StationData::Changes plain;
    plain.name = "Bank";
    plain.subtitle = "Dragged";
    StationData::Changes stretched = plain;
    stretched.stretchForward = 40;
    stretched.stationState = StationState::interchange;
    StationData::Changes turned = plain;
    turned.name = "Mill Road Junction";
    turned.labelRotation = 35;
    turned.labelAnchor = Point(-1, 1);
    const Case cases[] = {{"plain", plain}, {"stretched", stretched}, {"turned label", turned}};
    // Glyphs the label does not use: the ghost is drawn straight onto the frame each time.
    auto unused = std::make_shared<GlyphData>();
    unused->id = "g_unused";
    unused->alias = "unused";
    const auto glyphs = std::make_shared<std::vector<GlyphPtr>>(std::vector<GlyphPtr>{unused});
    for (const Case& c : cases) {
        for (const double scale : {1.0, 2.5}) {
            CanvasPainterInputs in;
            in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u), makeLine(2, 0xFF0019A8u)});
            // The station's x of 120.3 falls between pixels at both scales, at 300.75 for 2.5, so
            // the kept layer has to reproduce a fractional position.
            in.segments = std::make_shared<std::vector<SegmentPtr>>(
                std::vector{makeStraight("a", Point(20, 80.4), Point(300, 80.4), 1), makeStraight("b", Point(120.3, 10), Point(120.3, 200), 2)});
            in.stations = std::make_shared<std::vector<StationDataPtr>>(
                std::vector{makeStation("s", Point(120.3, 80.4), {1, 2})->copyWith(c.changes)});
            in.scale = scale;
            in.canvasUnbounded = true;
            in.selectedStations = indices({0});
            const auto ghostAt = [&](Point offset, const Shared<std::vector<GlyphPtr>>& withGlyphs) {
                CanvasPainterInputs moved = in;
                moved.selectionDragPreviewOffset = offset;
                moved.glyphs = withGlyphs;
                QImage out = whiteImage(static_cast<int>(320 * scale), static_cast<int>(220 * scale));
                QPainterCanvas canvas(out);
                CanvasDrawTarget target(canvas);
                target.scale(scale, scale);
                _drawStationDragGhost(CanvasPainter(moved), target, PaintFrame{}, 0);
                return out;
            };
            const std::string name = std::string(c.name) + " at scale " + std::to_string(scale);
            const QImage direct = ghostAt(Point(40, 30), glyphs);
            const QImage kept = ghostAt(Point(40, 30), in.glyphs);
            // Read after the first kept ghost, which may itself draw the layer, and before the
            // next one. Read any earlier, it would miss that first drawing and the comparison
            // would fail.
            const std::uint64_t draws = keptLayerDrawCount();
            const QImage later = ghostAt(Point(47, 33), in.glyphs);
            EXPECT_EQ(keptLayerDrawCount(), draws) << name << ": drawn again as the drag went on";
            if (scale == 2.5 && c.changes.labelRotation != 0)
                saveGrab(kept, "overlays_kept_drag_ghost.png");
            const Stray stray = strayFrom(kept, direct, 0xFFFFFFFFu, 2);
            EXPECT_GT(stray.ink, 100) << name;
            // A layer composited over the frame rounds a level here and there.
            EXPECT_LE(stray.worst, 3) << name;
            // The drag offset differs between these two paints, yet no pixel may, because the
            // ghost marks the place the station came from.
            EXPECT_EQ(maxImageDistance(later, kept), 0) << name;
        }
    }
}

} // namespace
