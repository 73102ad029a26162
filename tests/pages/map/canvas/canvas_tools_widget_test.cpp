// The tools driven through the real canvas widget offscreen with QTest mouse input; grabs show the result.

#include "pages/map/canvas/ui/map_canvas.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/functions/station_metrics.h"
#include "provider/map_data_fixtures.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/canvas/ui_tasks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <cmath>
#include <iostream>

namespace vel {
namespace {

using testing::line;
using testing::station;
using testing::straight;

// Member order matters: the tools, operators, state and canvas are built on the members above
// them. Destruction runs the other way, so the canvas goes first and the document outlives all
// that refers to it.
struct ToolWidget {
    ScopedPainterHooks hooks{std::make_shared<ProgramPainterHooks>()};
    EditorDocument document;
    ToolStateProvider tools{MapTool::select};
    LastOperatorProvider operators{document.engine};
    MapCanvasState state{document, tools, qtScheduler()};
    MapCanvas canvas{state, document};

    ToolWidget()
    {
        // One line with id 1, for the drawing tools to use. Tests that need more hydrate again,
        // which replaces this content.
        document.map.hydrate(1, {line(1, 0xFF0000FF, LineStyle::single, 10)}, {}, {});
        state.lastOperator = &operators;
        canvas.resize(600, 400);
        canvas.show();
        // Input and grabs need a window that is really exposed, so the constructor waits for it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    // What the canvas shows once the work a paint or an edit started has settled (the grid's shader, tile
    // builds, the state the edit schedules), as a user sees it a moment later; a grab right after an edit
    // could catch a frame in between and make the checks depend on what ran before.
    QImage grab(const char* name)
    {
        // The first paint starts the work, the drain runs it, processEvents delivers what that
        // posted, and the second drain takes up tasks queued meanwhile. Only the last repaint is
        // certain to come after all of them.
        canvas.repaint();
        drainUiTasks();
        QCoreApplication::processEvents();
        drainUiTasks();
        canvas.repaint();
        const QImage image = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QString dir = QDir::tempPath() + "/velloria-grabs";
        QDir().mkpath(dir);
        const QString file = dir + "/" + name + ".png";
        // The file is for looking at; the checks use the returned image, so a failed save does not
        // fail a test.
        image.save(file);
        std::cout << "grab: " << file.toStdString() << "\n";
        return image;
    }
};

// The selection boxes' tint (0xFF2FCEFF at 14 %) over what the canvas shows without it: red drops by
// about 30, blue stays.
bool tinted(const QImage& image, const QImage& base, int x, int y)
{
    // On white, red goes from 255 to about 255 - 0.14 * (255 - 47) = 226, a drop of 29, while blue
    // stays at 255. Half that drop is enough to count, and the direction matters: a pixel that
    // grows redder is not tinted.
    const QRgb c = image.pixel(x, y), b = base.pixel(x, y);
    return qRed(b) - qRed(c) >= 15 && std::abs(qBlue(c) - qBlue(b)) <= 12;
}
bool same(const QImage& image, const QImage& base, int x, int y)
{
    // The tolerance of 3 per channel lies well below the drop of 15 that counts as a tint, so no
    // pixel can be both the same and tinted. Alpha is not compared.
    const QRgb c = image.pixel(x, y), b = base.pixel(x, y);
    return std::abs(qRed(c) - qRed(b)) <= 3 && std::abs(qGreen(c) - qGreen(b)) <= 3 && std::abs(qBlue(c) - qBlue(b)) <= 3;
}

TEST(CanvasToolsWidget, BoxSelectThenDragTheGroupWithTheMouseAndUndoInOneStep)
{
    ToolWidget w;
    w.document.map.hydrate(1, {line(1, 0xFF0000FF, LineStyle::single, 10)},
                           {straight("a", {100, 100}, {400, 100}, 1), straight("b", {100, 200}, {400, 200}, 1)}, {});
    const QImage base = w.grab("select_base");
    // The marquee runs from (50, 40) to (450, 250) and encloses both segments. The grab is made
    // before the release, while the box is still drawn: (300, 150) lies inside it and between the
    // segments, (500, 150) to its right.
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    QTest::mouseMove(&w.canvas, QPoint(200, 120));
    QTest::mouseMove(&w.canvas, QPoint(450, 250));
    const QImage marquee = w.grab("select_box_dragging");
    EXPECT_TRUE(tinted(marquee, base, 300, 150));
    EXPECT_TRUE(same(marquee, base, 500, 150));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(450, 250));
    EXPECT_EQ(w.document.selection.selectedSegmentIds(), (IdSet{"a", "b"}));

    // The bounds box of the two segments: 6 units of half width and 20 of margin around them.
    const QImage selected = w.grab("select_group_before_drag");
    // With 26 units added on each side the box covers y from 74 to 226, so 85 is inside and 275
    // outside.
    EXPECT_TRUE(tinted(selected, base, 250, 85));
    EXPECT_TRUE(same(selected, base, 250, 275));

    // The press is on segment a, but both selected segments must follow. The mouse travels by (1,
    // 61) and the segments end up shifted by (0, 60), so the drag does not take over the raw
    // distance.
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(250, 100));
    QTest::mouseMove(&w.canvas, QPoint(252, 120));
    QTest::mouseMove(&w.canvas, QPoint(251, 161));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(251, 161));
    // Two mouse moves and two segments still make a single event, so one undo takes the whole drag
    // back.
    ASSERT_EQ(w.document.engine.events().size(), 1u);
    EXPECT_EQ(w.document.map.segments[0]->start(), (Point{100, 160}));
    EXPECT_EQ(w.document.map.segments[1]->start(), (Point{100, 260}));
    const QImage moved = w.grab("select_group_after_drag");
    // Shifted by 60 the box covers y from 134 to 286, so the two probe points swap roles.
    EXPECT_TRUE(same(moved, base, 250, 85));
    EXPECT_TRUE(tinted(moved, base, 250, 275));

    w.document.engine.undoOwnLatest();
    EXPECT_EQ(w.document.map.segments[0]->start(), (Point{100, 100}));
    const QImage undone = w.grab("select_group_undone");
    // The tint is back at the old place, so undo restores the positions and the segments are still
    // selected.
    EXPECT_TRUE(tinted(undone, base, 250, 85));
}

TEST(CanvasToolsWidget, DrawThreePiecesAddStationsBevelACornerAndUndoEachStep)
{
    // Straight pieces only, so that the middle corner can be bevelled.
    snapV2Settings().setContinuousArcs(false);
    ToolWidget w;
    w.tools.setActiveTool(MapTool::line);
    const QPoint points[] = {{100, 100}, {200, 100}, {200, 200}, {300, 200}};
    for (int i = 0; i < 3; ++i) {
        // Each piece is clicked at both of its ends, so an inner corner is clicked twice, once to
        // end a piece and once to start the next.
        QTest::mouseClick(&w.canvas, Qt::LeftButton, Qt::NoModifier, points[i]);
        QTest::mouseMove(&w.canvas, (points[i] + points[i + 1]) / 2);
        QTest::mouseMove(&w.canvas, points[i + 1]);
        QTest::mouseClick(&w.canvas, Qt::LeftButton, Qt::NoModifier, points[i + 1]);
    }
    // Put back before the first ASSERT, which returns from the test when it fails and would leave
    // the shared setting off for later tests.
    snapV2Settings().setContinuousArcs(true);
    ASSERT_EQ(w.document.map.segments.size(), 3u);
    EXPECT_EQ(w.document.map.segments[1]->start(), (Point{200, 100}));
    EXPECT_EQ(w.document.map.segments[1]->end(), (Point{200, 200}));

    w.tools.setActiveTool(MapTool::station);
    QTest::mouseClick(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(150, 100));
    QTest::mouseClick(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(250, 200));
    ASSERT_EQ(w.document.map.stations.size(), 2u);
    // The station was clicked onto the first piece and takes up that piece's line by itself.
    EXPECT_EQ(w.document.map.stations[0]->lineIds, (std::vector<std::int64_t>{1}));
    const QImage stations = w.grab("draw_stations");

    w.tools.setActiveTool(MapTool::bevel);
    // The press is on the corner between the first and second piece.
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    QTest::mouseMove(&w.canvas, QPoint(200, 102));
    QTest::mouseMove(&w.canvas, QPoint(200, 103));
    const QImage preview = w.grab("draw_bevel_preview");
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(200, 103));
    bool filleted = false;
    // Looks through all segments, so the test does not depend on where the new arc is put in the
    // list.
    for (const SegmentPtr& s : w.document.map.segments)
        filleted = filleted || (s->asArc() && std::abs(s->asArc()->radius() - 25) < 1e-9);
    EXPECT_TRUE(filleted);
    // Three pieces, two stations and one bevel.
    ASSERT_EQ(w.document.engine.events().size(), 6u);
    const QImage bevelled = w.grab("draw_bevelled");

    const CommandKind kinds[] = {CommandKind::bevelCorner, CommandKind::addStation, CommandKind::addStation,
                                 CommandKind::addSegmentPath, CommandKind::addSegmentPath, CommandKind::addSegmentPath};
    // Listed newest first, like the kinds: undoing the bevel leaves the three pieces, the two
    // stations change no segment, and then the pieces go one by one.
    const std::size_t segmentsAfter[] = {3, 3, 3, 2, 1, 0};
    for (int i = 0; i < 6; ++i) {
        // Undo takes the event off the end of the list, so back() gives the next older one in each
        // round.
        EXPECT_EQ(w.document.engine.events().back().kind, kinds[i]);
        w.document.engine.undoOwnLatest();
        EXPECT_EQ(w.document.map.segments.size(), segmentsAfter[i]) << "undo " << i;
    }
    EXPECT_TRUE(w.document.map.stations.empty());
    (void)stations;
    (void)preview;
    (void)bevelled;
}

TEST(CanvasToolsWidget, ResizeAndRotateABoxAndStretchAStationWithTheMouse)
{
    ToolWidget w;
    auto b = std::make_shared<DecoratedBoxObjectData>();
    b->id = "b";
    b->position = {200, 150};
    b->width = 100;
    b->height = 60;
    // With the anchor at 0, 0 the position is the top-left corner, so the box covers x from 200 to
    // 300 and y from 150 to 210.
    b->anchorX = 0;
    b->anchorY = 0;
    MapDocumentExtras extras;
    extras.canvasObjects = {b};
    w.document.map.hydrate(1, {line(1, 0xFF0000FF, LineStyle::single, 10), line(2, 0xFFFF0000, LineStyle::single, 10)},
                           {straight("a", {0, 320}, {600, 320}, 1), straight("c", {0, 340}, {600, 340}, 2)},
                           {station("s", {300, 320}, "S", {1})}, std::move(extras));
    const QImage base = w.grab("handles_base");
    w.document.selection.selectImage("b");
    const QImage before = w.grab("handles_before");
    // The selection outline is drawn: its bottom edge runs through (225, 210).
    EXPECT_FALSE(same(before, base, 225, 210));

    // The press is on the bottom-right corner, and a drag by (40, 40) makes 100 by 60 into 140 by
    // 100.
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(300, 210));
    QTest::mouseMove(&w.canvas, QPoint(320, 230));
    QTest::mouseMove(&w.canvas, QPoint(340, 250));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(340, 250));
    EXPECT_EQ(w.document.map.canvasObjects[0]->width, 140);
    EXPECT_EQ(w.document.map.canvasObjects[0]->height, 100);
    const QImage resized = w.grab("handles_resized");
    // The old bottom edge now lies inside the box: its white fill, no outline.
    EXPECT_EQ(resized.pixel(225, 210), qRgb(255, 255, 255));
    EXPECT_FALSE(same(resized, base, 225, 250));

    // The rotate handle: 24 px above the top edge's middle.
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(270, 126));
    QTest::mouseMove(&w.canvas, QPoint(300, 130));
    QTest::mouseMove(&w.canvas, QPoint(400, 150));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(400, 150));
    // Seen from the anchor at (200, 150), the release point (400, 150) lies straight to the right,
    // a quarter turn clockwise from straight up.
    EXPECT_NEAR(w.document.map.canvasObjects[0]->rotation, kTwoPi / 4, 1e-9);
    const QImage rotated = w.grab("handles_rotated");
    // Turned a quarter clockwise about its top-left anchor: the top edge now runs down from (200, 150).
    EXPECT_FALSE(same(rotated, base, 200, 225));
    // The turned box covers x from 100 to 200 and y from 150 to 290, so this point, on its bottom
    // edge before, is now outside.
    EXPECT_TRUE(same(rotated, base, 225, 250));
    ASSERT_EQ(w.document.engine.events().size(), 2u);

    // The station's forward handle, below it towards line 2.
    w.document.selection.selectStation("s");
    const QImage ringOnly = w.grab("handles_station_selected");
    const StationData& s0 = *w.document.map.stations[0];
    const StationCapsule capsule = stationCapsule(s0, w.document.map.segments, w.document.map.metroLines);
    const double stroke = getStationRingGeometry(s0, w.document.map.metroLines).strokeWidth;
    // Worked out from the station's own geometry, so the press follows the handle if ring or line
    // widths change.
    const Point handle = stationStretchHandlePos(capsule, false, 0, true, stroke / 2 + 1.1 + 1.5);
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(std::lround(handle.x), std::lround(handle.y)));
    QTest::mouseMove(&w.canvas, QPoint(300, 335));
    QTest::mouseMove(&w.canvas, QPoint(300, 345));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(300, 345));
    EXPECT_GT(w.document.map.stations[0]->stretchForward, 0);
    EXPECT_EQ(w.document.map.stations[0]->lineIds, (std::vector<std::int64_t>{1, 2}));
    const QImage stretched = w.grab("handles_stretched");
    // The selected station's outline now reaches down to line 2.
    int grown = 0;
    for (int y = 336; y < 358; ++y)
        for (int x = 280; x < 320; ++x)
            grown += same(stretched, ringOnly, x, y) ? 0 : 1;
    EXPECT_GT(grown, 20);
    ASSERT_EQ(w.document.engine.events().size(), 3u);

    // The steps come back in reverse order: stretch, rotation, size.
    w.document.engine.undoOwnLatest();
    EXPECT_EQ(w.document.map.stations[0]->stretchForward, 0);
    w.document.engine.undoOwnLatest();
    EXPECT_EQ(w.document.map.canvasObjects[0]->rotation, 0);
    w.document.engine.undoOwnLatest();
    EXPECT_EQ(w.document.map.canvasObjects[0]->width, 100);
    // The earlier grab was made with the box selected, so it is selected again to have the same
    // outline and handles in both images.
    w.document.selection.selectImage("b");
    const QImage undone = w.grab("handles_undone");
    int differing = 0;
    // Every second pixel is sampled each way, 18500 in all. The area ends above the station at y
    // 320, so only the box and its surroundings are compared.
    for (int y = 100; y < 300; y += 2)
        for (int x = 80; x < 450; x += 2)
            differing += same(before, undone, x, y) ? 0 : 1;
    EXPECT_LT(differing, 5) << "the box and its handles are back where they were";
    (void)rotated;
    (void)stretched;
}

} // namespace
} // namespace vel
