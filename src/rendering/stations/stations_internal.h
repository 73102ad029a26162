#pragma once

// What the files of the station pass share: the shape kept per station and the label parts kept per record
// (made by the geometry and label files, kept and drawn by the pass), a few colours and small helpers.

#include "rendering/stations/stations.h"

#include <QPainterPath>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vel::stations_detail {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr Color kWhite{0xFFFFFFFFu};
inline constexpr Color kStepFreeBlue{0xFF0019A8u};

// Counted from the threads that prepare stations side by side too.
inline std::atomic<std::uint64_t>& preparedCounter()
{
    static std::atomic<std::uint64_t> count{0};
    return count;
}

inline Rect inflated(const Rect& r, double by)
{
    return {r.left - by, r.top - by, r.right + by, r.bottom + by};
}

inline Rect squareAround(Point centre, double side)
{
    return {centre.x - side / 2, centre.y - side / 2, centre.x + side / 2, centre.y + side / 2};
}

// ---- Labels ----

// A label ready to draw: the layout, the halo text and the options of both drawLabel calls.
struct StationLabelParts {
    GlyphLabelLayoutPtr layout;
    TextSpan haloSpan;
    LabelOptions haloOptions;
    LabelOptions textOptions;
};

// The halo and the options of both calls for a laid-out label.
void completeLabelParts(StationLabelParts& parts, Point anchor);

Rect ringAndLabelBounds(const StationData& station, const std::vector<MetroLinePtr>& lines, double labelWidth,
                        double labelHeight);

// ---- Per-station values ----

// One foreign line's cut through a station symbol: the line's whole path stroked with the half-plane on
// its side of the centre as the clip.
struct OverlapCut {
    DrawPath path;
    QPainterPath halfPlane;
    double width = 0.0;
};

// A station's symbol at one position.
struct StationShape {
    StationRingGeometry ring;
    double paddingWidth = 0.0;
    double outerRadius = 0.0;
    double stationSize = 0.0;
    std::optional<double> rotationCandidate;
    bool stretched = false;
    bool tileMode = false;
    StationCapsule capsule; // when stretched
    std::optional<double> blobRotation;
    RRect mainRect;
    std::vector<StationBlob> blobs;
    std::vector<std::vector<int>> overlaps; // per blob in tile mode, else one list
    std::vector<std::vector<OverlapCut>> cuts; // the overlaps' cuts, made once with the shape
    std::optional<StationBlobGeom> blobGeom;
};

std::vector<OverlapCut> overlapCutsAt(const CanvasPainter& painter, const StationGeometryContext& context,
                                      const std::vector<int>& segments, Point centre);

// Erases the symbol's pixels of the current layer along each cut.
void drawOverlapCuts(DrawTarget& target, const std::vector<OverlapCut>& cuts, bool antiAlias);

struct StateColours {
    Color ring;
    Color fill;
};

StateColours stateColours(const CanvasPainter& painter, const StationData& station);

std::optional<double> rotationAt(const StationGeometryContext& context, const StationData& station, Point position);

std::vector<int> overlapLinesAt(const StationGeometryContext& context, const LineRenderCache* pointIndex, Point centre,
                                const StationData& station, double outerRadius,
                                const std::vector<std::int64_t>* ownedOverride);

StationShape shapeAt(const CanvasPainter& painter, const StationGeometryContext& context,
                     const LineRenderCache* pointIndex, const StationData& station, Point position);

} // namespace vel::stations_detail
