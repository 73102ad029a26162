#include "rendering/overlays/selection_v2.h"

#include "rendering/canvas/picture.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_test_support.h"
#include "rendering/pixel_support.h"
#include "rendering/program_painter_hooks.h"
#include "rendering/render_test_support.h"
#include "rendering/spy_draw_target.h"
#include "rendering/text/web_font_loader.h"
#include "rendering/tiles/qt_tiles.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <gtest/gtest.h>

#include <QDir>

#include <iostream>

using namespace vel;
using namespace vel::testing;

namespace {

class SelectionRingLabels : public PainterTest {
protected:
    void SetUp() override
    {
        PainterTest::SetUp();
        if (WebFontLoader::instance().sourceOf("Inter") != "bundled")
            GTEST_SKIP() << "the bundled label fonts are missing; run scripts/setup";
    }
    void TearDown() override
    {
        drainUiTasks();
        PainterTest::TearDown();
    }
};

// The label ring's layer, as the spy saw it opened.
Rect labelRingLayer(const CanvasPainterInputs& in, const Rect& cull)
{
    SpyDrawTarget spy;
    PaintFrame frame;
    frame.occluder = cull;
    _drawV2SelectionDirect(CanvasPainter(in), spy, frame, cull);
    const auto layers = spy.opsNamed("saveLayer");
    if (layers.size() != 1)
        return Rect();
    const std::vector<double>& a = layers[0].args;
    return Rect(a.at(0), a.at(1), a.at(2), a.at(3));
}

// A glyph in a selected station's label that finishes decoding after the ring was first drawn: the same
// lists are handed in again, and the ring follows the glyph's slot, now as wide as the picture's shape.
TEST_F(SelectionRingLabels, TheRingFollowsAGlyphDecodedAfterItWasDrawn)
{
    auto glyph = std::make_shared<GlyphData>();
    glyph->id = "g_wide";
    glyph->alias = "wide";
    QImage wide(80, 20, QImage::Format_ARGB32);
    wide.fill(QColor(0x10, 0x60, 0xC0));
    glyph->bytes = EmbeddedBytes(render_test::toStdString(render_test::encodeImage(wide, "png")));
    StationData::Changes titled;
    titled.title = "Bank :wide:";
    titled.titleFollowsName = false;
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>();
    in.stations = std::make_shared<std::vector<StationDataPtr>>(
        std::vector{makeStation("st", Point(100, 100))->copyWith(titled)});
    in.glyphs = std::make_shared<std::vector<GlyphPtr>>(std::vector<GlyphPtr>{glyph});
    in.canvasUnbounded = true;
    in.scale = 2;
    auto selected = std::make_shared<IndexSet>();
    selected->insert(0);
    in.selectedStations = selected;
    const Rect cull(-1000, -1000, 1000, 1000);

    const Rect before = labelRingLayer(in, cull);
    GlyphDecodeCache::instance().resolve(*glyph);
    drainUiTasks();
    const Rect after = labelRingLayer(in, cull);
    ASSERT_GT(before.height(), 0);
    ASSERT_GT(after.height(), 0);
    EXPECT_GT(after.width(), before.width() + 20) << "a slot four times as wide as tall, not square";

    resetPainterProcessState();
    GlyphDecodeCache::instance().resolve(*glyph);
    drainUiTasks();
    EXPECT_EQ(after, labelRingLayer(in, cull)) << "as drawn with the glyph decoded from the start";
}

// The rings a selected station gets in a view, after a repaint of another state of the same list: what
// the station's cull box was kept for must not decide the next one.
TEST_F(SelectionRingLabels, ARepaintCullsTheStationWhereItIsNow)
{
    StationData::Changes named;
    named.name = "Bank";
    const StationDataPtr home = makeStation("st", Point(100, 100))->copyWith(named);
    StationData::Changes away;
    away.position = Point(450, 100);
    const StationDataPtr moved = home->copyWith(away);
    // One line and segment list throughout, as while the document's lines are not edited.
    const auto lines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    const auto segments = std::make_shared<std::vector<SegmentPtr>>();
    const auto inputs = [&](const StationDataPtr& station, Point drag) {
        CanvasPainterInputs in;
        in.renderPass = CanvasRenderPass::dynamicLayer;
        in.metroLines = lines;
        in.segments = segments;
        in.stations = std::make_shared<std::vector<StationDataPtr>>(std::vector{station});
        in.canvasUnbounded = true;
        in.scale = 2;
        auto selected = std::make_shared<IndexSet>();
        selected->insert(0);
        in.selectedStations = selected;
        in.selectionDragPreviewOffset = drag;
        return in;
    };
    const Rect view(400, 50, 500, 150);
    const auto rings = [&](const CanvasPainterInputs& in) {
        SpyDrawTarget spy;
        PaintFrame frame;
        frame.occluder = view;
        _drawV2SelectionDirect(CanvasPainter(in), spy, frame, view);
        return spy.opsNamed("drawRRect").size() + spy.opsNamed("drawLabel").size() > 0;
    };
    struct Case {
        const char* name;
        CanvasPainterInputs before, after;
        bool drawnAfter;
    } cases[] = {
        {"dragged into the view", inputs(home, Point()), inputs(home, Point(350, 0)), true},
        {"dragged out of the view", inputs(home, Point(350, 0)), inputs(home, Point()), false},
        {"a new record in the view", inputs(home, Point()), inputs(moved, Point()), true},
        {"a new record out of the view", inputs(moved, Point()), inputs(home, Point()), false},
    };
    for (const Case& c : cases) {
        resetPainterProcessState();
        rings(c.before);
        EXPECT_EQ(rings(c.after), c.drawnAfter) << c.name;
        resetPainterProcessState();
        EXPECT_EQ(rings(c.after), c.drawnAfter) << c.name << ", drawn first";
    }
}

// A frame of the dynamic layer over stations on a plain map, every one of them selected.
CanvasPainterInputs allSelected(const std::vector<StationDataPtr>& stations)
{
    CanvasPainterInputs in;
    in.renderPass = CanvasRenderPass::dynamicLayer;
    in.tool = MapTool::line;
    in.metroLines = std::make_shared<std::vector<MetroLinePtr>>(std::vector{makeLine(1, 0xFFE32017u)});
    in.segments = std::make_shared<std::vector<SegmentPtr>>();
    in.stations = std::make_shared<std::vector<StationDataPtr>>(stations);
    in.canvasUnbounded = true;
    in.skipTileCache = true;
    in.showWatermark = false;
    auto selected = std::make_shared<IndexSet>();
    for (std::size_t i = 0; i < stations.size(); ++i)
        selected->insert(static_cast<int>(i));
    in.selectedStations = selected;
    return in;
}

// The first frame of many selected stations whose label rings overlap one another, once with the rings
// drawn ahead on several threads and once on the frame's thread alone: the same pixels, in each of the
// views the rings are kept in (a view that moves by whole pixels, one that moves within a pixel).
TEST_F(SelectionRingLabels, RingsDrawnAheadSideBySideAreTheRingsDrawnInTurn)
{
    ScopedPainterHooks program(std::make_shared<ProgramPainterHooks>());
    const char* names[] = {"Bank", "Mill Road", "Harbour", "Queens Park", "Elm", "Wester Hailes", "Ox", "Tollcross"};
    std::vector<StationDataPtr> stations;
    for (int i = 0; i < 24; ++i) {
        StationData::Changes named;
        named.name = names[i % 8];
        named.subtitle = i % 3 ? "" : "Interchange";
        stations.push_back(makeStation("st" + std::to_string(i), Point(40 + (i % 6) * 55, 40 + (i / 6) * 38))->copyWith(named));
    }
    CanvasPainterInputs in = allSelected(stations);
    QtTileCache& tiles = QtTileCache::instance();
    const int threadsBefore = tiles.state().replayThreads;
    struct View {
        const char* name;
        double scale;
        Point offset;
    } views[] = {{"at 1.5", 1.5, Point(0, 0)}, {"at 1.5, moved within a pixel", 1.5, Point(0.4, 0.3)}, {"at 0.6", 0.6, Point(0, 0)}};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        in.scale = v.scale;
        in.offset = v.offset;
        const auto firstFrame = [&](int threads) {
            resetPainterProcessState();
            tiles.setReplayThreads(threads);
            QImage out(560, 280, QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::white);
            QPainterCanvas canvas(out);
            const std::uint64_t drawsBefore = keptLayerDrawCount();
            CanvasPainter(in).paint(canvas, QSizeF(out.size()));
            EXPECT_EQ(keptLayerDrawCount() - drawsBefore, stations.size()) << "one kept ring a label, " << threads;
            return out;
        };
        const QImage inTurn = firstFrame(1);
        const QImage ahead = firstFrame(4);
        tiles.setReplayThreads(threadsBefore);
        EXPECT_LE(maxImageDistance(ahead, inTurn), 1);
        int ringPixels = 0;
        for (int y = 0; y < inTurn.height(); ++y)
            for (int x = 0; x < inTurn.width(); ++x)
                ringPixels += inTurn.pixel(x, y) == selectedStationRingColor(in.canvasSelectionAccent).argb;
        EXPECT_GT(ringPixels, 500) << "the rings are drawn";
        if (v.scale == 1.5 && v.offset == Point(0, 0)) {
            const QString dir = QDir::tempPath() + "/velloria-grabs";
            QDir().mkpath(dir);
            ahead.save(dir + "/selection_label_rings_side_by_side.png");
            std::cout << "grab: " << (dir + "/selection_label_rings_side_by_side.png").toStdString() << "\n";
        }
    }
}

// On pixels a label ring comes from the distance to its text's fill; a recording (an export, a tile
// picture) keeps the stroke of the outline with the text and a thinner stroke cut out. Both must show the
// same band: straight and round letters, a turned label, a small and a large zoom.
TEST_F(SelectionRingLabels, RingsFromTheTextsDistanceMatchTheStrokedRings)
{
    ScopedPainterHooks program(std::make_shared<ProgramPainterHooks>());
    StationData::Changes bank, turned;
    bank.name = "Bank Queensway";
    bank.subtitle = "Ox";
    turned.name = "Moor Gate";
    turned.labelRotation = 30;
    const std::vector<StationDataPtr> stations = {makeStation("a", Point(40, 40))->copyWith(bank),
                                                  makeStation("b", Point(60, 110))->copyWith(turned)};
    CanvasPainterInputs in = allSelected(stations);
    for (const double zoom : {0.7, 1.0, 2.5}) {
        SCOPED_TRACE(zoom);
        in.scale = zoom;
        const QSize size(int(260 * zoom), int(170 * zoom));
        const Rect cull(0, 0, size.width() / zoom, size.height() / zoom);
        PaintFrame frame;
        frame.occluder = cull;
        resetPainterProcessState();
        QImage direct = whiteImage(size.width(), size.height());
        {
            QPainterCanvas canvas(direct);
            CanvasDrawTarget target(canvas);
            target.scale(zoom, zoom);
            _drawV2SelectionDirect(CanvasPainter(in), target, frame, cull);
        }
        RecordingCanvas recording;
        {
            CanvasDrawTarget recorder(recording);
            _drawV2SelectionDirect(CanvasPainter(in), recorder, frame, cull);
        }
        const PicturePtr picture = recording.endRecording();
        QImage stroked = whiteImage(size.width(), size.height());
        {
            QPainterCanvas canvas(stroked);
            canvas.scale(zoom, zoom);
            picture->playback(canvas);
        }
        // The band's ink, summed: a band wider or narrower by a fraction of a pixel all along shows here.
        const auto ink = [](const QImage& image) {
            double sum = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    sum += 255 - qRed(image.pixel(x, y));
            return sum;
        };
        const Stray stray = strayFrom(direct, stroked, qRgb(255, 255, 255), 64);
        EXPECT_GT(stray.ink, 1500);
        EXPECT_NEAR(ink(direct) / ink(stroked), 1.0, 0.04);
        // Edge pixels differ by the few tenths of a pixel the distances may be off at the letters' corners;
        // a band moved or cut short by a pixel would put a third of its pixels off.
        EXPECT_LT(stray.loose, stray.ink / 12) << "pixels off by more than a quarter of the ring's contrast, of " << stray.ink;
        if (zoom == 1.0) {
            saveGrab(direct, "selection_label_rings_from_distance.png");
            saveGrab(stroked, "selection_label_rings_stroked.png");
        }
    }
}

} // namespace
