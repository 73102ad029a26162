// The canvas widget shows the dynamic layer as a canvas painting into an image draws it: the select
// tool's node targets in a real widget, offscreen, against the same layer painted into the image of what
// the widget showed without them.

#include "pages/map/canvas/ui/canvas_frame.h"
#include "pages/map/canvas/ui/map_canvas.h"

#include "json/write.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/program_painter_hooks.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace vel {
namespace {

int channelGap(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

struct Gaps {
    int worst = 0;
    int apart = 0; // pixels more than 2 apart in some channel
};

// Pixels closer than the margin to an edge are left out.
Gaps gapsBetween(const QImage& a, const QImage& b, int margin = 0)
{
    Gaps gaps;
    for (int y = margin; y < a.height() - margin; ++y) {
        for (int x = margin; x < a.width() - margin; ++x) {
            const int gap = channelGap(a.pixel(x, y), b.pixel(x, y));
            gaps.worst = std::max(gaps.worst, gap);
            gaps.apart += gap > 2 ? 1 : 0;
        }
    }
    return gaps;
}

TEST(MapCanvasFrame, TheWidgetShowsNodeTargetsAsTheImageCanvasDrawsThem)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    EditorDocument document;
    ToolStateProvider tools{MapTool::none};
    MapCanvasState state{document, tools, qtScheduler()};
    // Node targets are drawn with the strict switch off.
    state.config.v2StrictOnly = false;
    MapCanvas canvas{state, document};
    canvas.resize(640, 480);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Large)));
    const Point at = document.map.stations[document.map.stations.size() / 2]->position;
    state.jumpToViewport(Point(320 - at.x, 240 - at.y), 1.0);
    // Loads and tile builds settle, so that the static layer stays as it is between the two grabs.
    for (int i = 0; i < 12; ++i) {
        canvas.repaint();
        painterEnvironment().uiTasks().drain();
        drainUiTasks();
        QCoreApplication::processEvents();
    }
    const int staticPaints = canvas.staticLayerPaints();
    const QImage without = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    tools.setActiveTool(MapTool::select);
    const QImage shown = canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(canvas.staticLayerPaints(), staticPaints) << "the tool leaves the static layer as it was";
    // Nothing ran between the grab and this: the dash phase is the one painted.
    const CanvasLayers layers = state.buildLayers();

    const auto paintOver = [&](bool throughOwnPainter) {
        QImage image = without.copy();
        if (throughOwnPainter) {
            QPainterCanvas c(image);
            CanvasPainter(layers.dynamicLayer).paint(c, QSizeF(image.size()));
        } else {
            // The route the widget's own painter takes: a canvas over a painter it does not own.
            QPainter painter(&image);
            QPainterCanvas c(painter);
            CanvasPainter(layers.dynamicLayer).paint(c, QSizeF(image.size()));
        }
        return image;
    };
    const QImage imageCanvas = paintOver(true);
    const QImage painterCanvas = paintOver(false);

    // The targets are there: a few thousand pixels changed.
    EXPECT_GT(gapsBetween(without, shown).apart, 2000);
    // The inset shadow lies over every layer along the edges: what lies under it is compared elsewhere.
    constexpr int kShadowBand = 24;
    const Gaps toImage = gapsBetween(shown, imageCanvas, kShadowBand);
    EXPECT_LE(toImage.worst, 1);
    // Over a foreign painter every target is one Qt blit of the same sprite at the same pixel.
    const Gaps toPainter = gapsBetween(shown, painterCanvas, kShadowBand);
    EXPECT_LE(toPainter.worst, 2);
    EXPECT_EQ(toPainter.apart, 0);
}

// A kept frame is a copy of its base each time, and is made again when the base's size changes.
TEST(MapCanvasFrame, EachFrameStartsFromTheBase)
{
    CanvasFrame frame;
    QImage base(30, 20, QImage::Format_ARGB32_Premultiplied);
    base.fill(qRgba(10, 20, 30, 255));
    base.setDevicePixelRatio(2);
    QImage& first = frame.restart(base);
    first.fill(Qt::red);
    const QImage& again = frame.restart(base);
    EXPECT_EQ(again, base);
    EXPECT_EQ(again.devicePixelRatio(), 2);
    EXPECT_EQ(base.pixel(0, 0), qRgba(10, 20, 30, 255)) << "the base is never written";

    // Held elsewhere (a grab keeps it): the next frame is a new image, the held one unchanged.
    const QImage held = frame.restart(base);
    QImage& next = frame.restart(base);
    next.fill(Qt::blue);
    EXPECT_EQ(held, base);

    QImage wider(40, 20, QImage::Format_ARGB32_Premultiplied);
    wider.fill(Qt::green);
    EXPECT_EQ(frame.restart(wider), wider);
}

} // namespace
} // namespace vel
