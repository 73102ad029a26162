/*
 * Provides the shared ground of the painter tests: builders for minimal lines, segments and
 * stations, a helper that paints a full frame to an image, and hooks that log instead of drawing.
 * The fixture installs those hooks for each test and resets the painter's process state around it.
 * A test can then read the order of hook calls from the log or, with a spy target, see them in
 * place among the ordinary draw calls.
 */
#pragma once

// Small documents and fakes for painter tests.

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/spy_draw_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vel::testing {

// The painter's whole frame for the inputs on a transparent image of the size.
inline QImage paintImage(const CanvasPainterInputs& in, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The canvas is destroyed at the end of this scope, before the image is handed back.
        QPainterCanvas canvas(image);
        CanvasPainter(in).paint(canvas, QSizeF(size));
    }
    return image;
}

inline MetroLinePtr makeLine(std::int64_t id, std::uint32_t argb, double width = 10, double padding = 5)
{
    auto line = std::make_shared<MetroLine>();
    line->id = id;
    line->name = "Line " + std::to_string(id);
    line->color = Color(argb);
    line->width = width;
    line->padding = padding;
    return line;
}

inline SegmentPtr makeStraight(std::string id, Point a, Point b, std::int64_t lineId = 1, std::int64_t z = 0)
{
    SegmentFields f;
    f.id = std::move(id);
    f.start = a;
    f.end = b;
    f.lineId = lineId;
    f.zIndex = z;
    // A straight segment has one direction throughout, so the unit vector from a to b serves as
    // both entry and exit tangent.
    f.entryTangent = unitChord(a, b);
    f.exitTangent = f.entryTangent;
    return std::make_shared<StraightSegment>(f);
}

// The default line id 1 matches the default of makeStraight, so a station and a segment made
// without ids belong to the same line.
inline StationDataPtr makeStation(std::string id, Point position, std::vector<std::int64_t> lineIds = {1})
{
    auto station = std::make_shared<StationData>();
    station->id = std::move(id);
    station->position = position;
    station->lineIds = std::move(lineIds);
    station->title = "Bank";
    return station;
}

// Logs every hook call; on a spy target also as a note, so its place among the draw calls shows.
class RecordingHooks final : public PainterHooks {
public:
    std::vector<std::string> calls;
    // The answer given by stationInnerBlobRotationAngle; empty unless a test sets it.
    std::optional<double> rotationAngle;

    // Logs the ids in drawing order, joined by commas: objects a and b with gridOver give
    // "objects(grid,a,b)", and an empty list without it gives "objects()".
    void drawCanvasObjectsAtLayer(const CanvasPainter&, DrawTarget& t, const PaintFrame&, bool gridOver,
                                  const std::vector<CanvasObjectPtr>& objects) override
    {
        std::string ids;
        for (const CanvasObjectPtr& o : objects)
            ids += (ids.empty() ? "" : ",") + o->id;
        log(t, std::string("objects(") + (gridOver ? "grid," : "") + ids + ")");
    }
    void drawCanvasObjectHoverRing(const CanvasPainter&, DrawTarget& t, const PaintFrame&, const std::string& id) override
    {
        log(t, "hoverRing(" + id + ")");
    }
    // The log entry leaves out the selected ids, so a test sees that the handles were drawn but
    // not for which objects.
    void drawCanvasObjectSelectionHandles(const CanvasPainter&, DrawTarget& t, const PaintFrame&, const StringSet&) override
    {
        log(t, "selectionHandles");
    }
    void drawAlignmentGuides(const CanvasPainter&, DrawTarget& t, const PaintFrame&, const std::vector<AlignmentGuide>&) override
    {
        log(t, "alignmentGuides");
    }
    void drawStationsUnderlay(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "stationsUnderlay"); }
    void drawStationsTop(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "stationsTop"); }
    void drawStations(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "stations"); }
    void drawStationGlyphEffects(const CanvasPainter&, DrawTarget& t, const PaintFrame&, Color color,
                                 const std::vector<int>& indices, double inner, double outer, double pixelScale,
                                 std::optional<Point> = std::nullopt) override
    {
        // The values must follow the field order of GlyphEffectsCall. The optional point is not
        // kept.
        lastGlyphEffects = {color, indices, inner, outer, pixelScale};
        log(t, "glyphEffects");
    }
    // This hook answers a question rather than drawing and has no target, so it leaves no entry in
    // the log.
    std::optional<double> stationInnerBlobRotationAngle(const CanvasPainter&, const StationData&, Point) override
    {
        return rotationAngle;
    }
    void drawHighlights(const CanvasPainter&, DrawTarget& t, const PaintFrame&, const Paint& preview) override
    {
        lastPreviewPaint = preview;
        log(t, "highlights");
    }
    void drawV2SelectionDirect(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "selection"); }
    void drawV2NodeDots(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "nodeDots"); }
    void drawV2LinePreviewOverlay(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "linePreview"); }
    void drawBevelPreviewOverlay(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "bevelPreview"); }
    void drawSegmentEndGuides(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "endGuides"); }
    void drawSnapDebugDots(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "snapDots"); }
    void drawSnapKindReadout(const CanvasPainter&, DrawTarget& t, const PaintFrame&) override { log(t, "snapKind"); }

    struct GlyphEffectsCall {
        Color color;
        std::vector<int> indices;
        double inner = 0, outer = 0, pixelScale = 0;
    };
    // Like lastPreviewPaint, this is overwritten by each call and stays empty until the first, so
    // a test of several calls sees just the last one's arguments.
    std::optional<GlyphEffectsCall> lastGlyphEffects;
    std::optional<Paint> lastPreviewPaint;

private:
    void log(DrawTarget& target, std::string call)
    {
        // The cast gives null for a target that is not a spy, and then the call goes to the list
        // alone. The note has to come first because the string is moved away below.
        if (auto* spy = dynamic_cast<SpyDrawTarget*>(&target))
            spy->note(call);
        calls.push_back(std::move(call));
    }
};

// Every painter test starts from fresh process state and installs recording hooks.
class PainterTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture before SetUp and destroys it after TearDown, so both
    // resets run while the hooks object exists. A derived fixture that overrides either method
    // must call this one as well.
    void SetUp() override { resetPainterProcessState(); }
    void TearDown() override { resetPainterProcessState(); }

    // Must be declared before installed: members are initialised in declaration order, and
    // installed takes this pointer.
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    ScopedPainterHooks installed{hooks};
};

} // namespace vel::testing
