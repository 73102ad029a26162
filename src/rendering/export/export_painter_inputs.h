#pragma once

// The open map as an export (or the assistant's view capture) paints it: its lists and settings copied
// when the export starts, so that edits made meanwhile do not reach the file, and the painter's inputs
// made from that copy in export mode.

#include "rendering/canvas_painter_inputs.h"
#include "models/fonts/custom_font_data.h"
#include "rendering/export/export_bounds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

class CanvasStateProvider;
class GeometryProvider;
class MapDataProvider;

struct ExportDocument {
    Shared<std::vector<SegmentPtr>> segments = emptyShared<std::vector<SegmentPtr>>();
    Shared<std::vector<MetroLinePtr>> metroLines = emptyShared<std::vector<MetroLinePtr>>();
    Shared<std::vector<StationDataPtr>> stations = emptyShared<std::vector<StationDataPtr>>();
    // Every canvas object, hidden ones too.
    Shared<std::vector<CanvasObjectPtr>> canvasObjects = emptyShared<std::vector<CanvasObjectPtr>>();
    Shared<std::vector<GlyphPtr>> glyphs = emptyShared<std::vector<GlyphPtr>>();
    Shared<std::vector<CustomFontPtr>> customFonts = emptyShared<std::vector<CustomFontPtr>>();
    int canvasWidth = 0;
    int canvasHeight = 0;
    bool canvasUnbounded = false;
    std::int64_t activeLineId = 0;
    bool showGrid = false; // the editor's grid switch (the view capture follows it)
    std::string stationLabelFontFamily = "Inter";
    double stationLabelSubtitleFontScale = 9.0 / 11.0;
    // What the canvas hides, hidden collections' members included.
    Shared<StringSet> hiddenSegmentIds = emptyShared<StringSet>();
    Shared<StringSet> hiddenStationIds = emptyShared<StringSet>();
    Shared<StringSet> hiddenCanvasObjectIds = emptyShared<StringSet>();
    Shared<StubKeySet> hiddenStubs = emptyShared<StubKeySet>();
    Shared<JunctionKeySet> hiddenArcs = emptyShared<JunctionKeySet>();
    Shared<JunctionZIndexMap> arcZIndices = emptyShared<JunctionZIndexMap>();
    Shared<StubZIndexMap> stubZIndices = emptyShared<StubZIndexMap>();
    Shared<CornerRadiusMap> cornerRadii = emptyShared<CornerRadiusMap>();

    // The bounds' view of this copy over the given objects.
    ExportBoundsSource boundsSource(const std::vector<CanvasObjectPtr>& objects) const;
    std::vector<CanvasObjectPtr> renderTargets() const;
    bool hasReferenceImages() const;
};

ExportDocument snapshotForExport(const CanvasStateProvider& canvas, const GeometryProvider& geometry,
                                 const MapDataProvider& map);

// The canvas objects the editor shows (what it hides left out), for pictures of the view.
Shared<std::vector<CanvasObjectPtr>> shownCanvasObjects(const ExportDocument& document);

// The static layer of the objects in export mode (no backdrop, paper or tile cache) with the view's pan
// (pixels) and zoom (pixels per unit); grid off, watermark at its default.
CanvasPainterInputs exportPainterInputs(const ExportDocument& document, Shared<std::vector<CanvasObjectPtr>> objects,
                                        Point offset, double scale);

} // namespace vel
