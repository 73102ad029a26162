#include "rendering/export/export_painter_inputs.h"

#include "models/functions/join_radii.h"
#include "provider/canvas_state.h"
#include "provider/effective_hidden_sets.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"

namespace vel {

ExportBoundsSource ExportDocument::boundsSource(const std::vector<CanvasObjectPtr>& objects) const
{
    ExportBoundsSource source;
    source.canvasWidth = canvasWidth;
    source.canvasHeight = canvasHeight;
    source.canvasUnbounded = canvasUnbounded;
    source.segments = segments.get();
    source.metroLines = metroLines.get();
    source.stations = stations.get();
    source.canvasObjects = &objects;
    source.glyphs = glyphs.get();
    return source;
}

std::vector<CanvasObjectPtr> ExportDocument::renderTargets() const
{
    std::vector<CanvasObjectPtr> targets;
    for (const CanvasObjectPtr& object : *canvasObjects)
        if (object && object->kind() == CanvasObjectKind::renderTarget)
            targets.push_back(object);
    return targets;
}

bool ExportDocument::hasReferenceImages() const
{
    for (const CanvasObjectPtr& object : *canvasObjects)
        if (object && object->kind() == CanvasObjectKind::image)
            return true;
    return false;
}

namespace {

// The effective corner radii of the list, followed from the last snapshot's: the document changes little
// from one snapshot to the next (the assistant's pictures), and making them afresh walks every end of a
// big map. Snapshots are taken on the UI thread.
Shared<CornerRadiusMap> followedCornerRadii(const std::vector<SegmentPtr>& segments)
{
    static auto* follower = new CornerRadiiFollower();
    return follower->follow(segments);
}

// The list as the last snapshot copied it, while a painter still holds that copy and the map's list has
// the same records: the station pass follows its lists by address, and a new copy of an unchanged list
// would have it lay out every station's shape again on every picture the assistant takes. UI thread.
template <class Record>
Shared<std::vector<Record>> followedList(std::weak_ptr<const std::vector<Record>>& last, const std::vector<Record>& now)
{
    if (Shared<std::vector<Record>> held = last.lock(); held && *held == now)
        return held;
    auto copy = std::make_shared<const std::vector<Record>>(now);
    last = copy;
    return copy;
}

} // namespace

ExportDocument snapshotForExport(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                 const MapDataProvider& map)
{
    // Copies throughout: the state may change before the picture is painted.
    EffectiveHiddenSets hidden;
    hidden.refresh(geometry, map);
    ExportDocument d;
    static std::weak_ptr<const std::vector<SegmentPtr>> lastSegments;
    static std::weak_ptr<const std::vector<MetroLinePtr>> lastLines;
    static std::weak_ptr<const std::vector<StationDataPtr>> lastStations;
    static std::weak_ptr<const std::vector<GlyphPtr>> lastGlyphs;
    d.segments = followedList(lastSegments, map.segments);
    d.metroLines = followedList(lastLines, map.metroLines);
    d.stations = followedList(lastStations, map.stations);
    d.canvasObjects = std::make_shared<const std::vector<CanvasObjectPtr>>(map.canvasObjects);
    d.glyphs = followedList(lastGlyphs, map.glyphs);
    d.customFonts = std::make_shared<const std::vector<CustomFontPtr>>(map.customFonts);
    d.canvasWidth = canvas.canvasWidth();
    d.canvasHeight = canvas.canvasHeight();
    d.canvasUnbounded = canvas.canvasUnbounded();
    d.activeLineId = map.activeLineId;
    d.showGrid = canvas.showGrid();
    d.stationLabelFontFamily = canvas.stationLabelFontFamily();
    d.stationLabelSubtitleFontScale = canvas.stationLabelSubtitleFontScale();
    d.hiddenSegmentIds = std::make_shared<const StringSet>(hidden.segments());
    d.hiddenStationIds = std::make_shared<const StringSet>(hidden.stations());
    d.hiddenCanvasObjectIds = std::make_shared<const StringSet>(hidden.canvasObjects());
    d.hiddenStubs = std::make_shared<const StubKeySet>(geometry.hiddenStubs);
    d.hiddenArcs = std::make_shared<const JunctionKeySet>(geometry.hiddenArcs);
    d.arcZIndices = std::make_shared<const JunctionZIndexMap>(geometry.arcZIndices);
    d.stubZIndices = std::make_shared<const StubZIndexMap>(geometry.stubZIndices);
    d.cornerRadii = followedCornerRadii(map.segments);
    return d;
}

Shared<std::vector<CanvasObjectPtr>> shownCanvasObjects(const ExportDocument& document)
{
    auto objects = std::make_shared<std::vector<CanvasObjectPtr>>();
    for (const CanvasObjectPtr& object : *document.canvasObjects)
        if (object && !document.hiddenCanvasObjectIds->contains(object->id))
            objects->push_back(object);
    return objects;
}

CanvasPainterInputs exportPainterInputs(const ExportDocument& d, Shared<std::vector<CanvasObjectPtr>> objects,
                                        Point offset, double scale)
{
    CanvasPainterInputs in;
    in.activeLineId = d.activeLineId;
    in.tool = MapTool::select;
    in.segments = d.segments;
    in.metroLines = d.metroLines;
    in.stations = d.stations;
    in.glyphs = d.glyphs;
    in.cornerRadii = d.cornerRadii;
    in.arcZIndices = d.arcZIndices;
    in.stubZIndices = d.stubZIndices;
    in.hiddenStubs = d.hiddenStubs;
    in.hiddenArcs = d.hiddenArcs;
    in.hiddenSegmentIds = d.hiddenSegmentIds;
    in.hiddenStationIds = d.hiddenStationIds;
    in.canvasObjects = objects ? std::move(objects) : d.canvasObjects;
    in.offset = offset;
    in.scale = scale;
    in.showGrid = false;
    in.canvasUnbounded = d.canvasUnbounded;
    in.canvasWidth = d.canvasWidth;
    in.canvasHeight = d.canvasHeight;
    in.stationLabelFontFamily = d.stationLabelFontFamily;
    in.stationLabelSubtitleFontScale = d.stationLabelSubtitleFontScale;
    in.isExport = true;
    in.skipTileCache = true;
    in.renderPass = CanvasRenderPass::staticLayer;
    return in;
}

} // namespace vel
