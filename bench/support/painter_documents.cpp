/*
 * Prepares painter inputs in two stages. The costly one reads a generated map and derives its
 * radii, bounds and line cache, once for each size, and keeps the result for the life of the
 * process. The cheap one, viewOf, copies those inputs and sets only scale and offset, so many
 * views can share one document.
 */
#include "support/painter_documents.h"

#include "models/functions/join_radii.h"
#include "rendering/lines/lines.h"
#include "storage/map_serialisation.h"

#include <QGuiApplication>

#include <limits>
#include <map>

namespace vel::bench {

const PainterDocument& painterDocumentOf(MapSize size)
{
    // A std::map leaves its elements in place, so references returned earlier stay valid when
    // another size is added.
    static std::map<MapSize, PainterDocument> documents;
    auto found = documents.find(size);
    if (found != documents.end())
        return found->second;
    const MapDocumentParts parts = MapSerialisation::fromJson(generateMapEnvelope(size));
    PainterDocument d;
    CanvasPainterInputs& in = d.inputs;
    in.activeLineId = parts.activeLineId;
    in.segments = std::make_shared<const std::vector<SegmentPtr>>(parts.segments);
    in.metroLines = std::make_shared<const std::vector<MetroLinePtr>>(parts.metroLines);
    in.stations = std::make_shared<const std::vector<StationDataPtr>>(parts.stations);
    in.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(parts.canvasObjects);
    in.cornerRadii = std::make_shared<const CornerRadiusMap>(buildEffectiveCornerRadii(parts.segments));
    in.arcZIndices = std::make_shared<const JunctionZIndexMap>(parts.arcZIndices);
    in.stubZIndices = std::make_shared<const StubZIndexMap>(parts.stubZIndices);
    in.canvasUnbounded = true;
    in.lineRenderCache = buildLineRenderCache(*in.arcZIndices, *in.cornerRadii, *in.segments, *in.stubZIndices);
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts inside out, so that the first point sets all four edges.
    Rect b(inf, inf, -inf, -inf);
    const auto add = [&](Point p) {
        b = Rect(std::min(b.left, p.x), std::min(b.top, p.y), std::max(b.right, p.x), std::max(b.bottom, p.y));
    };
    for (const SegmentPtr& s : parts.segments) {
        add(s->start());
        add(s->end());
    }
    for (const StationDataPtr& s : parts.stations)
        add(s->position);
    d.bounds = b;
    return documents.emplace(size, std::move(d)).first->second;
}

CanvasPainterInputs viewOf(const PainterDocument& document, const Rect& world, QSizeF view)
{
    CanvasPainterInputs in = document.inputs;
    // The smaller ratio lets the whole rectangle fit: a 1000 by 500 world in an 800 by 600 view
    // gives min(0.8, 1.2) = 0.8.
    in.scale = std::min(view.width() / world.width(), view.height() / world.height());
    in.offset = Point(-world.left * in.scale, -world.top * in.scale);
    return in;
}

void ensureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    // Must come before the application is constructed, which is when Qt picks its platform; a
    // platform already set in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QGuiApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    // Kept to the end: destroyed among other statics at exit, it would take the fonts from under them.
    new QGuiApplication(argc, argv);
}

} // namespace vel::bench
