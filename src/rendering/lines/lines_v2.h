#pragma once

// Line composition by z level: per level a white casing over what lies below, the level's own footprint
// cleared, then the strokes in the lines' styles; the ghost of a drag under it all and the lines redrawn
// inside the stations they cross. Also the line styles themselves, for the composition and the overlays.

#include "models/metro_line.h"
#include "rendering/canvas/paint.h"
#include "rendering/export/draw_target.h"
#include "rendering/lines/lines.h"
#include "rendering/tiles/qt_tiles.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vel {

class CanvasPainter;
class BaseSegment;
class SegmentViewIndex;
class StationGeometryContext;
struct CanvasPainterInputs;
struct PaintFrame;

// The indexed station geometry of the painter's document, brought to its lists on each call (one for the
// process, and one for the drag overlay's lists; UI thread only).
StationGeometryContext& painterStationGeometry(const CanvasPainterInputs& in);

// Which segments a pass draws: none given draws every segment; `only` keeps the listed ones, `except`
// drops the listed ones (the segments that do not move, without listing them all).
struct SegmentFilter {
    const InsertionOrderedSet<int>* only = nullptr;
    const InsertionOrderedSet<int>* except = nullptr;

    bool given() const { return only || except; }
    bool passes(int index) const
    {
        return (!only || only->contains(index)) && (!except || !except->contains(index));
    }
};

// One call of the composition: the routines of a direct frame and of a tile take the same arguments.
struct LinesV2Call {
    const LineRenderCache* cache = nullptr;
    Rect cullRect;
    bool drawArcSegments = true;
    bool drawStraightSegments = true;
    V2TileKey tileKey = kDirectPaintTileKey;
    const SegmentsByLineZ* segmentsByLineZ = nullptr;
    const std::vector<int>* stationIndices = nullptr;
    // A direct frame on pixels groups only the segments near its view; the index answers for the rest of
    // the document (how many segments a line has at a level, which segments lie near a station).
    const SegmentViewIndex* view = nullptr;
    // stationIndices lists every station of the painter: with a view, the stations near it come from the
    // stations' index instead of a test of each.
    bool everyStation = false;
    // Shared by the calls of one composition (the casings, then the lines) so that each line is built once;
    // none: each call builds its own.
    struct LinesV2Memo* memo = nullptr;
};

// What the calls of one composition build once: the lines' paths and the corners they seal.
struct LinesV2Memo {
    struct SealKey {
        std::int64_t lineId = 0;
        std::int64_t z = 0;
        const void* only = nullptr;
        const void* except = nullptr;
        bool applyPreviewOffset = true;
        friend bool operator==(const SealKey&, const SealKey&) = default;
    };
    struct SealKeyHash {
        std::size_t operator()(const SealKey& k) const noexcept
        {
            return LineZKeyHash()({k.lineId, k.z}) ^ (std::hash<const void*>()(k.only) << 1)
                ^ (std::hash<const void*>()(k.except) << 2) ^ static_cast<std::size_t>(k.applyPreviewOffset);
        }
    };
    using Seals = std::unordered_map<SealKey, std::vector<Point>, SealKeyHash>;

    LinePathMemo paths;
    Seals seals;
};

// The casings of the grouped segments.
void _drawLinesV2PaddingOnly(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call);
// Every line of the call by z level, in one "lines" layer, with the stations of the call redrawn where lines
// cross them.
void _drawLinesV2(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call);

// A drag frame on screen where everything the call draws moves as one, from the images kept for the drag
// (the call needs no grouping); false when the frame must be composed.
bool _drawDragLinesFromKeptPixels(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call);

// The segments of the painter grouped by (line, z), leaving out `skip`: with a view index only those whose
// drawn geometry may reach the area (grown by the widest casing and corner), plus those a drag moves; every
// segment without one (`view` null).
SegmentsByLineZ groupSegmentsInView(const CanvasPainter& painter, const SegmentViewIndex* view, const Rect& area,
    const InsertionOrderedSet<int>* skip, const LineRenderCache& cache);

// Round dots at the corners of one line at one level whose two ends meet at an angle, without a fillet and
// no third end near.
void _drawJoinSealsForLineZ(const CanvasPainter& painter, DrawTarget& target, const LineRenderCache& cache,
    std::int64_t lineId, std::int64_t z, const Paint& paint, const SegmentFilter& filter,
    const SegmentsByLineZ& segmentsByLineZ, bool applyPreviewOffset = true);

// Whether all directions lie on one straight line (parallel or opposite to the first); false for fewer
// than two.
bool _isCollinearJunction(const std::vector<Point>& directions);

// Whether the segment, at its drag position, passes through the station's punch-out area.
bool _segmentIntersectsStationPunchout(const CanvasPainter& painter, const BaseSegment& segment, Point center,
    const Rect& ringRect, double lineWidth);

// The combined hash of what the cached punch-outs depend on.
std::uint64_t _v2StationPunchoutCacheKey(const CanvasPainter& painter);
// The number of tiles holding punch-outs, and emptying them (with the stored key).
std::size_t stationPunchoutCacheSize();
void clearStationPunchoutCache();

// The colour with its alpha multiplied by the opacity, unchanged at opacity 1 or more.
Color withOpacity(Color color, double opacity);

struct StyledLineOptions {
    bool applyPreviewOffset = true;
    std::optional<Color> colorOverride{};
    bool suppressTerminusCaps = false;
};
// One line at one level in its style, inline through the path builder (casing first when a colour override
// is given); below opacity 0.999 the collected path goes through _drawStyledPath.
void drawStyledLine(const CanvasPainter& painter, DrawTarget& target, const LinesV2Call& call, const MetroLine& line,
    const SegmentFilter& filter, double opacity, std::int64_t z, const StyledLineOptions& options = {});

// Strokes an already collected path in the line's style over a white casing, with round ends; a translucent
// colour is drawn opaque inside a layer of its alpha.
void _drawStyledPath(const CanvasPainter& painter, DrawTarget& target, const DrawPath& path, const MetroLine& line,
    Color color);

// The dashes of every contour of the path: n = round(length / 8) periods, a dash over the middle half of
// each; all dashes as the contours of one path.
DrawPath dashesOf(const DrawPath& path);

} // namespace vel
