// The canvas widget offscreen: Qt wheel and gesture events reach the controller with the right sign and
// scale, the large generated map paints at the fitted view, and the static layer is painted again when,
// and only when, what it draws with changes. The grabs are saved for a look.

#include "pages/map/canvas/ui/map_canvas.h"

#include "json/write.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas/ui_tasks.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/overlays/selection_v2.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/tiles/qt_tiles.h"
#include "strale_ui/theme/kit_fonts.h"
#include "support/map_generator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace vel {
namespace {

using testing::saveGrab;

struct WidgetFixture {
    EditorDocument document;
    ToolStateProvider tools{MapTool::select};
    MapCanvasState state{document, tools, qtScheduler()};
    MapCanvas canvas{state, document};

    WidgetFixture()
    {
        canvas.resize(800, 600);
        canvas.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    }

    void finishAnimations()
    {
        for (int i = 0; i < 2000 && state.wantsFrames(); ++i)
            state.onFrame(static_cast<std::int64_t>(i) * 16'000 + 10'000'000'000);
    }

    // The generated large map at scale 1 around a station in the middle of its list, so track and labels
    // fill the view.
    void openLargeMapAtItsMiddle()
    {
        document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Large)));
        const Point at = document.map.stations[document.map.stations.size() / 2]->position;
        state.jumpToViewport(Point(400 - at.x, 300 - at.y), 1.0);
    }

    // The canvas's static and dynamic layers drawn directly, without tile images, at the size given.
    QImage drawnDirectly(QSize size)
    {
        CanvasLayers layers = state.buildLayers();
        layers.staticLayer.skipTileCache = true;
        QImage direct(size, QImage::Format_ARGB32_Premultiplied);
        direct.fill(Qt::transparent);
        QPainterCanvas canvas(direct);
        CanvasPainter(layers.staticLayer).paint(canvas, QSizeF(size));
        CanvasPainter(layers.dynamicLayer).paint(canvas, QSizeF(size));
        return direct;
    }

    // Frames with the tile builds run between them, as the event loop runs them while the view is still.
    void settleTiles()
    {
        for (int i = 0; i < 12; ++i) {
            canvas.repaint();
            painterEnvironment().uiTasks().drain();
            QCoreApplication::processEvents();
        }
        canvas.repaint();
    }
};

// Of a drawing against the direct one: the pixels with ink in the direct one, and those more than 64 apart
// in a channel.
struct Apart {
    int ink = 0;
    int apart = 0;
};

Apart apartFrom(const QImage& drawn, const QImage& direct)
{
    Apart out;
    for (int y = 0; y < direct.height(); ++y) {
        for (int x = 0; x < direct.width(); ++x) {
            const QRgb a = direct.pixel(x, y), b = drawn.pixel(x, y);
            out.ink += qRed(a) + qGreen(a) + qBlue(a) < 3 * 200 ? 1 : 0;
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            out.apart += d > 64 ? 1 : 0;
        }
    }
    return out;
}

void sendWheel(QWidget& widget, QPointF at, QPoint angle)
{
    QWheelEvent event(at, widget.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(&widget, &event);
}

TEST(MapCanvasWidget, WheelAndPinchEventsZoomTheController)
{
    struct Case {
        const char* name;
        QPoint angle;
        double target;
    };
    const Case cases[] = {
        {"one notch up", {0, 120}, 1.1},
        {"one notch down", {0, -120}, 1.0 / 1.1},
        {"horizontal only zooms out", {120, 0}, 1.0 / 1.1},
        {"high-resolution quarter notch", {0, 30}, 1.0241136890844451},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetFixture f;
        sendWheel(f.canvas, {200, 150}, c.angle);
        EXPECT_NEAR(f.state.targetZoom(), c.target, 1e-12);
        f.finishAnimations();
        EXPECT_NEAR(f.state.zoom(), c.target, 1e-12);
    }

    // Qt's gesture values are changes per event; two of 0.1 make a cumulative 1.21.
    WidgetFixture f;
    const QPointingDevice* device = QPointingDevice::primaryPointingDevice();
    for (Qt::NativeGestureType type : {Qt::BeginNativeGesture, Qt::ZoomNativeGesture, Qt::ZoomNativeGesture, Qt::EndNativeGesture}) {
        const qreal value = type == Qt::ZoomNativeGesture ? 0.1 : 0.0;
        QNativeGestureEvent event(type, device, 2, QPointF(0, 0), QPointF(0, 0), QPointF(0, 0), value, QPointF());
        QCoreApplication::sendEvent(&f.canvas, &event);
    }
    EXPECT_NEAR(f.state.zoom(), 1.21, 1e-12);
}

// A touchpad pans whether or not its driver reports a scroll phase or pixels; a wheel zooms.
TEST(MapCanvasWidget, TouchpadScrollsPanAndWheelsZoom)
{
    const QPointingDevice touchpad(QStringLiteral("touchpad"), 42, QInputDevice::DeviceType::TouchPad,
                                   QPointingDevice::PointerType::Finger,
                                   QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 2, 0);
    const QPointingDevice* mouse = QPointingDevice::primaryPointingDevice();
    struct Case {
        const char* name;
        const QPointingDevice* device;
        QPoint pixels;
        QPoint angle;
        Qt::ScrollPhase phase;
        bool pans;
    };
    const Case cases[] = {
        {"touchpad without a phase", &touchpad, {0, -20}, {0, -60}, Qt::NoScrollPhase, true},
        {"touchpad with angles only", &touchpad, {}, {0, -60}, Qt::NoScrollPhase, true},
        {"touchpad in a phase", &touchpad, {0, -20}, {0, -60}, Qt::ScrollUpdate, true},
        {"unnamed device sending pixels in a phase", mouse, {0, -20}, {0, -60}, Qt::ScrollUpdate, true},
        {"wheel notch", mouse, {}, {0, -120}, Qt::NoScrollPhase, false},
        {"wheel that also reports pixels", mouse, {0, -20}, {0, -120}, Qt::NoScrollPhase, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WidgetFixture f;
        QWheelEvent event(QPointF(200, 150), f.canvas.mapToGlobal(QPointF(200, 150)), c.pixels, c.angle, Qt::NoButton,
                          Qt::NoModifier, c.phase, false, Qt::MouseEventNotSynthesized, c.device);
        EXPECT_EQ(isTrackpadScroll(event), c.pans);
        QCoreApplication::sendEvent(&f.canvas, &event);
        f.finishAnimations();
        if (c.pans) {
            EXPECT_EQ(f.state.zoom(), 1.0);
            EXPECT_NE(f.state.pan().y, 0.0);
        } else {
            EXPECT_LT(f.state.zoom(), 1.0);
        }
    }
}

// The canvas takes the keyboard when it first shows, and draws a soft dark band inside its edges.
TEST(MapCanvasWidget, FirstShowTakesFocusAndTheEdgesCarryTheInsetShadow)
{
    EditorDocument document;
    ToolStateProvider tools{MapTool::select};
    MapCanvasState state{document, tools, qtScheduler()};
    state.config.showGrid = false;
    state.config.showWatermark = false;
    MapCanvas canvas{state, document};
    canvas.resize(400, 300);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas.hasFocus(); }, 1000));
    const QImage image = canvas.grab().toImage();
    const QColor paper = image.pixelColor(200, 150);
    EXPECT_EQ(image.pixelColor(200, 150 - 40), paper) << "the band reaches 24 px in at most";
    // At the edge about 0x55 x 46 % of black lies over the paper, 12 px in about a third of that; the corners
    // take both edges' shares.
    struct Probe {
        int x, y;
        double darkening;
    };
    const Probe probes[] = {{200, 0, 0.154}, {0, 150, 0.154}, {399, 150, 0.154}, {200, 299, 0.154},
                            {200, 12, 0.053}, {0, 0, 0.237}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        const QColor shown = image.pixelColor(p.x, p.y);
        EXPECT_NEAR(shown.red(), paper.red() * (1.0 - p.darkening), 3.0);
        EXPECT_NEAR(shown.blue(), paper.blue() * (1.0 - p.darkening), 3.0);
    }
}

// With the active-line picker on, the system cursor hides and the eyedropper, black with a white outline,
// follows the pointer with its tip there; it goes with the pointer.
TEST(MapCanvasWidget, TheLinePickerDrawsTheEyedropperAtThePointer)
{
    loadKitFonts();
    WidgetFixture f;
    f.tools.setPickingActiveLine(true);
    QTest::mouseMove(&f.canvas, QPoint(300, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.canvas.cursor().shape() == Qt::BlankCursor; }, 1000));
    const QImage image = f.canvas.grab().toImage();
    image.save(QDir::temp().filePath("velloria_eyedropper_grab.png"));
    int black = 0;
    int white = 0;
    for (int y = 183 - 1; y < 183 + 21; ++y)
        for (int x = 298 - 1; x < 298 + 21; ++x) {
            const QColor c = image.pixelColor(x, y);
            black += c.red() < 30 && c.green() < 30 && c.blue() < 30;
            white += c.red() > 225 && c.green() > 225 && c.blue() > 225;
        }
    EXPECT_GT(black, 20);
    EXPECT_GT(white, 20);
    // Nothing of it outside its box.
    const QImage away = f.canvas.grab(QRect(330, 200, 20, 20)).toImage();
    for (int y = 0; y < away.height(); ++y)
        for (int x = 0; x < away.width(); ++x)
            ASSERT_GT(away.pixelColor(x, y).red() + away.pixelColor(x, y).green(), 60);

    f.tools.setPickingActiveLine(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.canvas.cursor().shape() == Qt::ArrowCursor; }, 1000));
}

// Framing the selection moves the view on its own frames, with no pointer event to wake the canvas.
TEST(MapCanvasWidget, FramingTheSelectionRunsWithoutTheMouse)
{
    WidgetFixture f;
    f.document.map.addLineSegment({1000, 1000}, {1100, 1040});
    f.document.selection.selectSegment(f.document.map.segments.at(0)->id());
    // Let the first paints and the node-target frames of the selection settle into the usual run.
    QTest::qWait(50);
    const Point before = f.state.pan();
    ASSERT_TRUE(f.state.frameSelectionToViewport());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.state.zoom() > 3.0 && !f.state.viewportInteractionActive(); }, 3000))
        << "the view waits for the pointer";
    EXPECT_NE(f.state.pan(), before);
    f.canvas.grab().save(QDir::temp().filePath("velloria_framed_selection.png"));
}

// Drawn with the mouse: a straight, a quarter arc, a straight down, then a half circle. Going on smoothly,
// the half circle leaves its node downward, the way the line came, and bulges below; a cusp would turn it
// back up into the loop.
TEST(MapCanvasWidget, GoingOnFromAnArcIsDrawnSmooth)
{
    WidgetFixture f;
    f.canvas.resize(1000, 800);
    f.tools.setActiveTool(MapTool::line);
    // The empty canvas once its tiles are all in (on a loaded machine the watermark can land late).
    QImage paper = f.canvas.grab().toImage();
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(50);
        const QImage again = f.canvas.grab().toImage();
        if (again == paper)
            break;
        paper = again;
    }
    const QPoint path[] = {{300, 300}, {500, 300}, {600, 400}, {600, 600}, {400, 600}};
    for (std::size_t i = 0; i + 1 < std::size(path); ++i) {
        QTest::mouseMove(&f.canvas, path[i]);
        QTest::mouseClick(&f.canvas, Qt::LeftButton, {}, path[i]);
        QTest::mouseMove(&f.canvas, (path[i] + path[i + 1]) / 2);
        QTest::mouseMove(&f.canvas, path[i + 1]);
        QTest::mouseClick(&f.canvas, Qt::LeftButton, {}, path[i + 1]);
    }
    QTest::keyClick(&f.canvas, Qt::Key_Escape);
    ASSERT_EQ(f.document.map.segments.size(), 4u);
    QTest::mouseMove(&f.canvas, {900, 100});
    QTest::qWait(50);
    const QImage drawn = f.canvas.grab().toImage();
    drawn.save(QDir::temp().filePath("velloria_arc_continuation.png"));
    const auto inked = [&](QPoint p) {
        // Any pixel within 4 px that differs clearly from the empty canvas.
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const QRgb a = drawn.pixel(p + QPoint(dx, dy));
                const QRgb b = paper.pixel(p + QPoint(dx, dy));
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(inked({500, 700})) << "the half circle bulges below, the way the line came";
    EXPECT_FALSE(inked({500, 500})) << "no cusp turning back into the loop";
}

TEST(MapCanvasWidget, TheLargeGeneratedMapPaintsAtTheFittedView)
{
    WidgetFixture f;
    f.document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Large)));
    f.state.fitToScreenToViewport();
    f.finishAnimations();
    // The flag goes off 110 ms after the fit; the first paint of the large map on a loaded machine can take
    // seconds before that timer gets its turn.
    ASSERT_TRUE(QTest::qWaitFor([&f] { return !f.state.viewportInteractionActive(); }, 10000));
    const QImage before = f.canvas.grab().toImage();
    // Loads and builds that finish after the fit ask for a fresh static layer on their own: let them settle
    // so that only the hover move below is measured.
    int paints = f.canvas.staticLayerPaints();
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(250);
        // A build still on a worker under load would otherwise land after the hover move.
        drainUiTasks();
        f.canvas.repaint();
        if (f.canvas.staticLayerPaints() == paints)
            break;
        paints = f.canvas.staticLayerPaints();
    }

    // A hover move repaints only the dynamic layer.
    QTest::mouseMove(&f.canvas, QPoint(400, 300));
    f.canvas.repaint();
    EXPECT_EQ(f.canvas.staticLayerPaints(), paints);

    const QString dir = QDir::tempPath() + "/velloria-grabs";
    QDir().mkpath(dir);
    const QString file = dir + "/map_canvas_large_fitted.png";
    ASSERT_TRUE(before.save(file));
    std::cout << "grab: " << file.toStdString() << "\n";

    // The fitted view frames the whole map, and the widget shows the static layer's paper.
    const auto fit = computeFitTransform(f.document.canvas.canvasHeight(), f.document.canvas.canvasUnbounded(),
                                         f.document.canvas.canvasWidth(), f.document.map.segments,
                                         f.document.map.stations, {800, 600});
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(f.state.zoom(), fit->zoom);
    EXPECT_NEAR(f.state.pan().x, fit->pan.x, 1e-9);
    EXPECT_NEAR(f.state.pan().y, fit->pan.y, 1e-9);
    EXPECT_EQ(before.size(), QSize(800, 600));
    EXPECT_EQ(before.pixel(400, 300), 0xFFFFFFFFu);
}

TEST(MapCanvasWidget, TheStaticLayerShowsTheTrackFromTileImagesOnceBuilt)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    CanvasPainter::clearV2TileCache("test");
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    probe.setEnabled(true);
    WidgetFixture f;
    f.openLargeMapAtItsMiddle();
    f.settleTiles();
    const RenderProbeSnapshot warm = probe.snapshot();

    EXPECT_GT(warm.tilesVisited, 0);
    EXPECT_EQ(warm.tilesFromImages, warm.tilesVisited) << "every visible square from its image";
    const QImage tiled = f.canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // The same static layer drawn directly: the images are resampled to the zoom, so the two agree up to
    // edge pixels.
    const QImage direct = f.drawnDirectly(tiled.size());
    const Apart tiles = apartFrom(tiled, direct);
    saveGrab(direct, "map_canvas_tiles_direct.png");
    saveGrab(tiled, "map_canvas_tiles_images.png");
    EXPECT_GT(tiles.ink, 2000) << "the view shows track";
    EXPECT_LT(tiles.apart, tiles.ink / 10) << "tiles and direct drawing differ only along edges";

    // With the tile borders each image shows its green frame and name.
    f.state.config.showQtTileBorders = true;
    f.settleTiles();
    EXPECT_EQ(probe.snapshot().tilesFromImages, probe.snapshot().tilesVisited);
    const QImage bordered = f.canvas.grab().toImage();
    int green = 0;
    for (int y = 0; y < bordered.height(); ++y) {
        for (int x = 0; x < bordered.width(); ++x) {
            const QRgb c = bordered.pixel(x, y);
            green += qGreen(c) > 150 && qRed(c) < 90 && qBlue(c) < 140 ? 1 : 0;
        }
    }
    saveGrab(bordered, "map_canvas_tiles_borders.png");
    EXPECT_GT(green, 400);
    probe.setEnabled(false);
}

// Zoomed out with the wheel from a settled view, the squares of the coarser level show the images the view
// left, reduced, until their own are built; the frames stay the direct path's but at edges.
TEST(MapCanvasWidget, AWheelZoomOutShowsTheSquaresItLeftReducedUntilItsOwnAreBuilt)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    CanvasPainter::clearV2TileCache("test");
    WidgetFixture f;
    f.openLargeMapAtItsMiddle();
    // How far the canvas's grab is from its static and dynamic layers drawn directly.
    const auto compare = [&](const char* name) {
        const QImage grab = f.canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const Apart out = apartFrom(grab, f.drawnDirectly(grab.size()));
        saveGrab(grab, name);
        EXPECT_GT(out.ink, 2000) << name;
        return out;
    };
    f.settleTiles();
    const QtTileCache& cache = QtTileCache::instance();
    const QtFrameSquares settled = cache.lastFrameSquares();
    ASSERT_EQ(settled.own, settled.visible);

    // Eight notches out: about half the zoom, a level coarser. The view still counts as moving, so nothing
    // is built yet.
    for (int notch = 0; notch < 8; ++notch)
        sendWheel(f.canvas, QPointF(400, 300), QPoint(0, -120));
    f.finishAnimations();
    ASSERT_TRUE(f.state.viewportInteractionActive());
    f.canvas.repaint();
    const QtFrameSquares zoomed = cache.lastFrameSquares();
    EXPECT_LT(zoomed.level, settled.level);
    EXPECT_EQ(zoomed.own, 0);
    EXPECT_GT(zoomed.finer, 0) << "the squares around the middle from the images left behind";
    // Resampled without smoothing while the view moves, small text differs most; from the level-0 and
    // level-1 images magnified instead, over 60 % of the ink did.
    const Apart fromFiner = compare("map_canvas_zoomed_out_from_finer.png");
    EXPECT_LT(fromFiner.apart, fromFiner.ink / 2);

    // Once the view rests, the squares get their own images.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state.viewportInteractionActive(); }, 2000));
    f.settleTiles();
    f.settleTiles();
    EXPECT_EQ(cache.lastFrameSquares().own, cache.lastFrameSquares().visible);
    const Apart settledOut = compare("map_canvas_zoomed_out_settled.png");
    EXPECT_LT(settledOut.apart, settledOut.ink / 4);
}

// The small generated map around its first station (labelled, with a subtitle) at scale 1, with canvas
// colours from the settings; loads and tile builds settled.
struct SmallMapFixture : WidgetFixture {
    SettingsProvider settings{nullptr};

    SmallMapFixture()
    {
        state.settings = &settings;
        document.hydrateFromJsonString(json::write(bench::generateMapEnvelope(bench::MapSize::Small)));
        const Point at = document.map.stations.front()->position;
        state.jumpToViewport(Point(400 - at.x, 300 - at.y), 1.0);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !state.viewportInteractionActive(); }, 5000));
        settle();
    }

    // Lets loads and builds finish until a repaint no longer paints the static layer (a finished build
    // asks for a fresh one).
    void settle()
    {
        // Until no square's image is being built either: a frame drawn while some are (from the pictures)
        // differs a little from one drawn from the images.
        for (int i = 0; i < 400; ++i) {
            painterEnvironment().uiTasks().drain();
            drainUiTasks();
            QCoreApplication::processEvents();
            const int paints = canvas.staticLayerPaints();
            canvas.repaint();
            if (canvas.staticLayerPaints() == paints && QtTileCache::instance().imagesInFlight() == 0)
                return;
            if (QtTileCache::instance().imagesInFlight() > 0)
                QThread::msleep(5);
        }
        ADD_FAILURE() << "the static layer kept being painted";
    }
};

// Every station selected at once on the small map in the real window: the label rings reach the screen in
// the selection's colour.
TEST(MapCanvasWidget, EveryLabelOfASelectionOfAllShowsItsRingOnScreen)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    SmallMapFixture f;
    const auto grab = [&] { return f.canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    const QImage before = grab();
    std::vector<std::string> all;
    for (const StationDataPtr& station : f.document.map.stations)
        all.push_back(station->id);
    f.document.selection.setMultiSelection({}, {}, IdSet(all.begin(), all.end()));
    f.settle();
    const QImage after = grab();
    // Under the selection's bounds box, which tints the view the selection spans.
    QImage tinted(1, 1, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(QColor::fromRgba(selectedStationRingColor(f.state.buildLayers().dynamicLayer.canvasSelectionAccent).argb));
    {
        QPainter box(&tinted);
        QColor fill(0x2F, 0xCE, 0xFF);
        fill.setAlphaF(0.14f);
        box.fillRect(QRect(0, 0, 1, 1), fill);
    }
    const QRgb ring = tinted.pixel(0, 0);
    const auto ringPixels = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += testing::channelDistance(image.pixel(x, y), ring) <= 6 ? 1 : 0;
        return count;
    };
    saveGrab(after, "map_canvas_select_all_label_rings.png");
    EXPECT_EQ(ringPixels(before), 0);
    EXPECT_GT(ringPixels(after), 2000) << "the rings are on screen";
}

TEST(MapCanvasWidget, TheStaticLayerIsPaintedAgainExactlyWhenAnInputItDrawsWithChanges)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    SmallMapFixture f;
    struct Case {
        const char* name;
        std::function<void(SmallMapFixture&)> change;
        bool repaints;
    };
    const auto pointer = [](double x, int buttons) {
        CanvasPointerEvent e;
        e.local = e.global = {x, 300};
        e.buttons = buttons;
        return e;
    };
    // Applied one after another, each from the state the ones before left.
    const Case cases[] = {
        {"a hover move", [](auto& f) { QTest::mouseMove(&f.canvas, QPoint(420, 310)); }, false},
        // The first station lies at the view's centre; a drag takes it out of the static layer and a drop
        // puts it back, while the steps between move it on the dynamic layers only.
        {"a drag begins", [&](auto& f) {
             f.state.handlePointerDown(pointer(400, CanvasPointerEvent::kPrimary));
             f.state.handlePointerMove(pointer(430, CanvasPointerEvent::kPrimary));
         }, true},
        {"the drag goes on", [&](auto& f) { f.state.handlePointerMove(pointer(450, CanvasPointerEvent::kPrimary)); }, false},
        {"the drop", [&](auto& f) { f.state.handlePointerUp(pointer(450, CanvasPointerEvent::kPrimary)); }, true},
        {"another tool", [](auto& f) { f.tools.setActiveTool(MapTool::station); }, false},
        {"the same label font again",
         [](auto& f) { f.document.canvas.setStationLabelFontFamily(f.document.canvas.stationLabelFontFamily()); }, false},
        {"another label font", [](auto& f) { f.document.canvas.setStationLabelFontFamily("Roboto"); }, true},
        {"subtitles keep their own size",
         [](auto& f) { f.document.canvas.setStationLabelSubtitleScalesWithLabel(false); }, true},
        {"another canvas colour scheme", [](auto& f) { f.settings.setCanvasScheme(AppColorScheme::forest); }, true},
        {"anti-aliasing off", [](auto& f) { f.state.config.disableAntiAliasing = true; }, true},
        {"the tile occluder paused", [](auto& f) { f.state.config.pauseTileOccluder = true; }, true},
        {"no selection pass", [](auto& f) { f.state.config.v2DrawSelectionPass = false; }, true},
        {"no station top pass", [](auto& f) { f.state.config.v2DrawStationTopPass = false; }, true},
        {"no station underlay pass", [](auto& f) { f.state.config.v2DrawStationUnderlayPass = false; }, true},
        {"no lines pass", [](auto& f) { f.state.config.v2DrawLinesPass = false; }, true},
        {"no arcs", [](auto& f) { f.state.config.drawArcSegments = false; }, true},
        {"no straights", [](auto& f) { f.state.config.drawStraightSegments = false; }, true},
        {"no stations", [](auto& f) { f.state.config.drawStations = false; }, true},
        {"nothing changed", [](auto&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.settle();
        const int before = f.canvas.staticLayerPaints();
        c.change(f);
        f.canvas.repaint();
        EXPECT_EQ(f.canvas.staticLayerPaints() - before, c.repaints ? 1 : 0);
    }
}

// Choosing another label family in the canvas settings shows the labels in it at the next frame.
TEST(MapCanvasWidget, AnotherLabelFontRedrawsTheLabelsOnScreen)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    SmallMapFixture f;
    const QImage before = f.canvas.grab().toImage();
    f.document.canvas.setStationLabelFontFamily("Roboto");
    const QImage after = f.canvas.grab().toImage();
    saveGrab(before, "map_canvas_label_font_before.png");
    saveGrab(after, "map_canvas_label_font_after.png");
    ASSERT_EQ(before.size(), after.size());
    int changed = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
            changed += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                 std::abs(qBlue(a) - qBlue(b))}) > 64 ? 1 : 0;
        }
    }
    EXPECT_GT(changed, 100) << "the label glyphs are drawn anew";
}

// A station dragged with the mouse in the window: the frame shows it at the pointer's offset and no longer
// at its stored place (the static layer leaves it out, a grey ghost stands there), also after grid steps far
// beyond the first; the drop moves it by that offset, and undo puts back the very frame from before.
TEST(MapCanvasWidget, ADraggedStationShowsAtThePointerAndUndoOfTheDropRestoresTheFrame)
{
    ScopedPainterHooks program{std::make_shared<ProgramPainterHooks>()};
    SmallMapFixture f;
    const StationDataPtr station = f.document.map.stations.front();
    const auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, f.canvas.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&f.canvas, &event);
    };
    const auto grab = [&] { return f.canvas.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    // Pixels of the rectangle (the station's symbol, 12 px around its place) that differ clearly.
    const auto changedIn = [](const QImage& a, const QImage& b, QPoint centre) {
        int changed = 0;
        for (int y = centre.y() - 12; y <= centre.y() + 12; ++y) {
            for (int x = centre.x() - 12; x <= centre.x() + 12; ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                changed += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 60;
            }
        }
        return changed;
    };
    // Selected by a click first, and the pointer resting on it: the frame undo must give back.
    const QPoint from(400, 300);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, from, Qt::NoButton);
    mouse(QEvent::MouseMove, from, Qt::NoButton);
    f.settle();
    const QImage before = grab();
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
    struct Step {
        const char* name;
        QPoint pointer;
    };
    // Whole grid cells at scale 1, the last past the margin the drag's images are drawn with around the view.
    const Step steps[] = {{"first cell", QPoint(460, 300)}, {"far on", QPoint(760, 420)}, {"back near", QPoint(430, 330)}};
    QImage dragged;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        mouse(QEvent::MouseMove, step.pointer, Qt::LeftButton);
        dragged = grab();
        EXPECT_GT(changedIn(before, dragged, step.pointer), 40) << "the station shows at the pointer";
        EXPECT_GT(changedIn(before, dragged, from), 40) << "the stored place shows no station any more";
    }
    saveGrab(dragged, "map_canvas_station_dragged.png");
    mouse(QEvent::MouseButtonRelease, QPoint(430, 330), Qt::NoButton);
    EXPECT_NE(f.document.map.stations.front()->position, station->position);
    f.settle();
    EXPECT_GT(changedIn(before, grab(), QPoint(430, 330)), 40);

    f.document.engine.undoOwnLatest();
    mouse(QEvent::MouseMove, from, Qt::NoButton);
    f.settle();
    EXPECT_EQ(f.document.map.stations.front()->position, station->position);
    const QImage undone = grab();
    int largest = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QRgb p = before.pixel(x, y), q = undone.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    EXPECT_LE(largest, 2) << "undo of the drop shows the frame from before the drag";
}

} // namespace
} // namespace vel
