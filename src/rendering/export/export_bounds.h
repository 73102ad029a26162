#pragma once

// The rectangle of the map an export covers, in world units: the bounded canvas, the drawn content with
// a margin on an unbounded canvas, or a render target the user picked.

#include "core/rect.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <optional>
#include <string>
#include <vector>

namespace vel {

// What the bounds are computed over; hidden records count like shown ones.
struct ExportBoundsSource {
    int canvasWidth = 0;  // grid cells of 10 units
    int canvasHeight = 0; // grid cells
    bool canvasUnbounded = false;
    const std::vector<SegmentPtr>* segments = nullptr;
    const std::vector<MetroLinePtr>* metroLines = nullptr;
    const std::vector<StationDataPtr>* stations = nullptr;
    const std::vector<CanvasObjectPtr>* canvasObjects = nullptr;
    // The labels' inline glyphs, laid out as the painter lays them out.
    const std::vector<GlyphPtr>* glyphs = nullptr;
};

// overrideBounds wins unchanged; a bounded canvas gives its rectangle; else the content grown by 20 units,
// or the canvas rectangle when there is none or a coordinate is not a number.
Rect computeExportBounds(const ExportBoundsSource& source, const std::optional<Rect>& overrideBounds = std::nullopt);

// The segment's end points, or its arcs' extent when its geometry resolves.
Rect segmentWorldBounds(const BaseSegment& segment);

// The station's symbol square and its label box as the canvas lays the label out, both grown by the
// station's stretch.
Rect stationVisualBounds(const StationData& station, const std::vector<MetroLinePtr>& lines,
                         const std::vector<GlyphPtr>& glyphs = {});

// The rectangle of the first render target with the id; none for no id or no such target.
std::optional<Rect> renderTargetExportBounds(const std::vector<CanvasObjectPtr>& objects,
                                             const std::optional<std::string>& renderTargetId);

} // namespace vel
