#include "rendering/overlays/selection_v2.h"

#include "rendering/canvas_painter.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_test_support.h"
#include "rendering/render_test_support.h"
#include "rendering/spy_draw_target.h"
#include "rendering/text/web_font_loader.h"

#include <gtest/gtest.h>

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

} // namespace
