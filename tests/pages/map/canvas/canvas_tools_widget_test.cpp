// The tools driven through the real canvas widget offscreen with QTest mouse input; grabs show the result.

#include "pages/map/canvas/ui/map_canvas.h"

#include "provider/map_data_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <iostream>

namespace vel {
namespace {

using testing::line;
using testing::station;
using testing::straight;

struct ToolWidget {
    EditorDocument document;
    ToolStateProvider tools{MapTool::select};
    LastOperatorProvider operators{document.engine};
    MapCanvasState state{document, tools, qtScheduler()};
    MapCanvas canvas{state, document};

    ToolWidget()
    {
        document.map.hydrate(1, {line(1, 0xFF0000FF, LineStyle::single, 10)}, {}, {});
        state.lastOperator = &operators;
        canvas.resize(600, 400);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    QImage grab(const char* name)
    {
        canvas.repaint();
        const QImage image = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QString dir = QDir::tempPath() + "/velloria-grabs";
        QDir().mkpath(dir);
        const QString file = dir + "/" + name + ".png";
        image.save(file);
        std::cout << "grab: " << file.toStdString() << "\n";
        return image;
    }
};

// The selection boxes' tint (0xFF2FCEFF at 14 % over white paper).
bool tinted(QRgb c) { return qRed(c) < 240 && qRed(c) > 200 && qBlue(c) > 245; }
bool paper(QRgb c) { return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250; }

TEST(CanvasToolsWidget, BoxSelectThenDragTheGroupWithTheMouseAndUndoInOneStep)
{
    ToolWidget w;
    w.document.map.hydrate(1, {line(1, 0xFF0000FF, LineStyle::single, 10)},
                           {straight("a", {100, 100}, {400, 100}, 1), straight("b", {100, 200}, {400, 200}, 1)}, {});
    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    QTest::mouseMove(&w.canvas, QPoint(200, 120));
    QTest::mouseMove(&w.canvas, QPoint(450, 250));
    const QImage marquee = w.grab("select_box_dragging");
    EXPECT_TRUE(tinted(marquee.pixel(300, 150)));
    EXPECT_TRUE(paper(marquee.pixel(500, 150)));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(450, 250));
    EXPECT_EQ(w.document.selection.selectedSegmentIds(), (IdSet{"a", "b"}));

    // The bounds box of the two segments: 6 units of half width and 20 of margin around them.
    const QImage selected = w.grab("select_group_before_drag");
    EXPECT_TRUE(tinted(selected.pixel(250, 90)));
    EXPECT_TRUE(paper(selected.pixel(250, 270)));

    QTest::mousePress(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(250, 100));
    QTest::mouseMove(&w.canvas, QPoint(252, 120));
    QTest::mouseMove(&w.canvas, QPoint(251, 161));
    QTest::mouseRelease(&w.canvas, Qt::LeftButton, Qt::NoModifier, QPoint(251, 161));
    ASSERT_EQ(w.document.engine.events().size(), 1u);
    EXPECT_EQ(w.document.map.segments[0]->start(), (Point{100, 160}));
    EXPECT_EQ(w.document.map.segments[1]->start(), (Point{100, 260}));
    const QImage moved = w.grab("select_group_after_drag");
    EXPECT_TRUE(paper(moved.pixel(250, 90)));
    EXPECT_TRUE(tinted(moved.pixel(250, 270)));

    w.document.engine.undoOwnLatest();
    EXPECT_EQ(w.document.map.segments[0]->start(), (Point{100, 100}));
    const QImage undone = w.grab("select_group_undone");
    EXPECT_TRUE(tinted(undone.pixel(250, 90)));
}

} // namespace
} // namespace vel
