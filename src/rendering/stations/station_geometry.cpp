// A station's symbol at one position: which way it turns, the foreign lines that cross it and their cuts,
// its blobs and colours; and the sampling of a line's path those follow.

#include "rendering/canvas_painter.h"
#include "rendering/lines/lines.h"
#include "rendering/stations/stations_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vel {

using namespace stations_detail;

namespace {

// Also the ring of a normal station that lists no line, since stateColours takes a line's own
// colour only when there is exactly one.
constexpr Color kSeveralLinesRing{0xFF444466u};
constexpr Color kInterchangeRing{0xFF403F44u};
// Corner radius of the square blobs as a share of the ring size: a ring of 10 gets corners of
// radius 3. A stretched station drawn as one capsule uses the capsule's own corner radius instead.
constexpr double kBlobCornerFactor = 0.3;
// How far the clip of a cut reaches from the centre, either way along its edge and outward. It is
// a large rectangle in place of an endless half-plane.
constexpr double kPunchoutHalfPlane = 20480;

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// One buffer per thread, emptied by each call, which saves an allocation per query. A second call
// on the same thread clears the list an earlier caller still holds, so a function must be done
// with its candidates before it calls another one that uses this.
std::vector<int>& scratch()
{
    thread_local std::vector<int> indices;
    indices.clear();
    return indices;
}

Rect around(Point p, double reach)
{
    return {p.x - reach, p.y - reach, p.x + reach, p.y + reach};
}

} // namespace

namespace stations_detail {

// ---- Per-station values ----

std::vector<OverlapCut> overlapCutsAt(const CanvasPainter& painter, const StationGeometryContext& context,
                                      const std::vector<int>& segments, Point centre)
{
    // Segments that yield no cut are skipped without leaving a gap, so the result can be shorter
    // than the input and must not be indexed by it.
    std::vector<OverlapCut> cuts;
    for (const int i : segments) {
        const std::size_t index = static_cast<std::size_t>(i);
        if (index >= context.segments().size())
            continue;
        const BaseSegment& segment = *context.segments()[index];
        const auto path = _stationPunchoutPathForLine(segment, context.arcSpan(index));
        if (!path)
            continue;
        const auto nearest = _nearestPointOnPath(*path, centre);
        if (!nearest)
            continue;
        const Point v = *nearest - centre;
        const double length = v.distance();
        // A line through the very centre has no side to cut on.
        if (length < 0.0001)
            continue;
        // The unit vector n points from the centre to the line and p runs along the edge of the
        // clip. With the nearest point 3 to the right, n is (1, 0) and p is (0, 1): the clip
        // covers everything right of the centre, so a line that bends round the station cannot
        // erase the symbol's far side.
        const Point n = v / length;
        const Point p(-n.y, n.x);
        const double e = kPunchoutHalfPlane;
        OverlapCut cut;
        cut.halfPlane.moveTo(toQPointF(centre + p * e));
        cut.halfPlane.lineTo(toQPointF(centre - p * e));
        cut.halfPlane.lineTo(toQPointF(centre - p * e + n * e));
        cut.halfPlane.lineTo(toQPointF(centre + p * e + n * e));
        cut.halfPlane.closeSubpath();
        cut.path = DrawPath::fromPath(path->path());
        // The cut is a quarter unit wider than the line on each side: a line of width 6 is cut at
        // 6.5, which leaves no sliver of the symbol along its edge.
        cut.width = painter._getLineWidth(segment.lineId()) + 0.5;
        cuts.push_back(std::move(cut));
    }
    return cuts;
}

// Erases the symbol's pixels of the current layer along each cut.
void drawOverlapCuts(DrawTarget& target, const std::vector<OverlapCut>& cuts, bool antiAlias)
{
    for (const OverlapCut& cut : cuts) {
        Paint paint = Paint::stroke(kWhite, cut.width);
        paint.strokeCap = StrokeCap::round;
        // With dstOut only the stroke's opacity counts, not its colour. The symbol therefore needs
        // a layer of its own: drawn straight onto the target, the cut would also erase the map
        // underneath.
        paint.blendMode = BlendMode::dstOut;
        paint.antiAlias = antiAlias;
        // Clips intersect, so each cut restores the state before the next one sets its own
        // half-plane.
        target.save();
        target.clipPath(cut.halfPlane);
        target.drawPath(cut.path, paint);
        target.restore();
    }
}

StateColours stateColours(const CanvasPainter& painter, const StationData& station)
{
    switch (station.stationState) {
    case StationState::interchange:
        return {kInterchangeRing, kWhite};
    case StationState::stepFreeTrain:
        return {kStepFreeBlue, kStepFreeBlue};
    case StationState::stepFreePlatform:
        return {kStepFreeBlue, kWhite};
    case StationState::normal:
        break;
    }
    return {station.lineIds.size() == 1 ? painter._getLineColor(station.lineIds.front()) : kSeveralLinesRing, kWhite};
}

// Gives the angle in radians of the nearest segment of the station's own lines, or none when the
// station has no lines or no such segment comes close enough. The position is passed apart from
// the record so that a dragged station can be measured where it is shown.
std::optional<double> rotationAt(const StationGeometryContext& context, const StationData& station, Point position)
{
    if (station.lineIds.empty())
        return std::nullopt;
    std::vector<int>& candidates = scratch();
    // The box only gathers candidates; the distance test against each segment's own reach decides.
    context.candidatesIn(around(position, context.maxOwningReach()), candidates);
    const auto& segments = context.segments();
    double bestDistance = kInf;
    double bestReach = kInf;
    std::optional<Point> bestDirection;
    for (const int i : candidates) {
        const std::size_t index = static_cast<std::size_t>(i);
        const BaseSegment& segment = *segments[index];
        if (!contains(station.lineIds, segment.lineId()))
            continue;
        const double c = context.segmentDistance(position, index);
        // Half the line's width with its padding, plus 2 units of tolerance: width 6 and padding 2
        // give a reach of 6.
        const double r = (context.segmentLineWidth(index) + context.segmentLinePadding(index)) / 2 + 2;
        // Written as a negation so that a distance that is not a number is skipped as well.
        if (!(c <= r))
            continue;
        Point direction;
        if (segment.isArc()) {
            // Only the arc itself is sampled, never its lead-in or lead-out.
            const auto path = _stationArcCorePath(context.arcSpan(index));
            if (!path)
                continue;
            const auto nearest = _nearestPointAndTangentOnPath(*path, position);
            if (!nearest)
                continue;
            direction = nearest->vector;
        } else {
            const Point chord = segment.end() - segment.start();
            const double length = chord.distance();
            direction = length < 0.0001 ? Point() : chord / length;
        }
        // A zero vector would give an angle of 0, which says nothing about the line, so the next
        // candidate gets its chance.
        if (direction.distance() < 0.001)
            continue;
        // Distances within 0.001 count as equal and the smaller reach, the thinner line, wins.
        // After a distance of 2 with reach 6, a segment at 2.0005 with reach 5 takes over. A full
        // tie keeps the earlier candidate.
        if (c < bestDistance - 0.001 || (std::abs(c - bestDistance) <= 0.001 && r < bestReach)) {
            bestDistance = c;
            bestReach = r;
            bestDirection = direction;
        }
    }
    if (!bestDirection)
        return std::nullopt;
    return std::atan2(bestDirection->y, bestDirection->x);
}

// Returns indices of segments, not ids of lines. The override replaces the station's own lines as
// those that do not count as crossing; in tile mode each blob passes just its own line. Only
// stations in the normal state are ever cut.
std::vector<int> overlapLinesAt(const StationGeometryContext& context, const LineRenderCache* pointIndex, Point centre,
                                const StationData& station, double outerRadius,
                                const std::vector<std::int64_t>* ownedOverride)
{
    std::vector<int> out;
    if (station.stationState != StationState::normal)
        return out;
    const std::vector<std::int64_t>& owned = ownedOverride ? *ownedOverride : station.lineIds;
    std::vector<int>& candidates = scratch();
    // The 2 units of tolerance that rotationAt allows are exchanged here for the symbol's radius
    // and a quarter unit, as in the reach tested below.
    context.candidatesIn(around(centre, context.maxOwningReach() - 2 + outerRadius + 0.25), candidates);
    const auto& segments = context.segments();
    // A line that ends at the station is no crossing.
    const auto endsHere = [&](Point end, double reach) {
        if (!((end - centre).distance() <= reach))
            return false;
        // Without node degrees an end close to the station is taken as the line's end. With them,
        // an end where more than one segment meets lets the line pass through, so it still counts
        // as a crossing.
        return !pointIndex || _nodeDegreeAtNode(*pointIndex, end) <= 1;
    };
    for (const int i : candidates) {
        const std::size_t index = static_cast<std::size_t>(i);
        const BaseSegment& segment = *segments[index];
        if (contains(owned, segment.lineId()))
            continue;
        // The distance at which the padded line touches the symbol: width 6, padding 2 and outer
        // radius 5 give 4 + 5 + 0.25 = 9.25.
        const double reach = (context.segmentLineWidth(index) + context.segmentLinePadding(index)) / 2 + outerRadius + 0.25;
        if (!(context.segmentDistance(centre, index) <= reach))
            continue;
        if (endsHere(segment.start(), reach) || endsHere(segment.end(), reach))
            continue;
        out.push_back(i);
    }
    return out;
}

// Computes everything needed to draw the symbol, in dependency order: sizes, rotation, capsule,
// blobs, overlaps and then cuts. In tile mode the overlaps and cuts have one entry per blob;
// otherwise they have exactly one, shared by the whole symbol. drawStationLayers indexes them by
// that rule.
StationShape shapeAt(const CanvasPainter& painter, const StationGeometryContext& context,
                     const LineRenderCache* pointIndex, const StationData& station, Point position)
{
    ++preparedCounter();
    const auto& lines = context.lines();
    StationShape shape;
    shape.ring = getStationRingGeometry(station, lines);
    shape.paddingWidth = getStationPaddingWidth(station, lines);
    shape.outerRadius = shape.ring.ringSize / 2 + shape.paddingWidth / 2;
    shape.stationSize = getStationSize(station, lines);
    shape.rotationCandidate = rotationAt(context, station, position);
    shape.stretched = station.isStretched();
    // A stretched station in the normal state becomes a row of squares coloured by line; in other
    // states it stays one capsule.
    shape.tileMode = shape.stretched && station.stationState == StationState::normal;

    // The capsule and stretch helpers take a station rather than a position, so a copy carries the
    // requested position to them.
    StationData moved = station;
    moved.position = position;
    if (shape.stretched) {
        shape.capsule = stationCapsule(moved, context, shape.rotationCandidate);
        shape.blobRotation = shape.capsule.angle;
    } else {
        shape.blobRotation = shape.rotationCandidate;
    }
    const double ringSize = shape.ring.ringSize;
    const Radius squareRadius = Radius::circular(kBlobCornerFactor * ringSize);
    if (!shape.stretched || shape.tileMode) {
        shape.mainRect = RRect::fromRectAndRadius(squareAround(position, ringSize), squareRadius);
    } else {
        const StationCapsule& c = shape.capsule;
        // The rectangle is left upright, with the length along y; the turn by blobRotation is
        // applied when it is drawn.
        const Rect r(c.center.x - c.width / 2, c.center.y - c.length / 2, c.center.x + c.width / 2,
                     c.center.y + c.length / 2);
        shape.mainRect = RRect::fromRectAndRadius(r, Radius::circular(c.cornerRadius));
    }

    const StateColours colours = stateColours(painter, station);
    const std::int64_t firstLine = station.lineIds.empty() ? -1 : station.lineIds.front();
    if (!shape.tileMode) {
        shape.blobs.push_back({shape.mainRect, colours.ring, position, firstLine});
        shape.overlaps.push_back(overlapLinesAt(context, pointIndex, position, station, shape.outerRadius, nullptr));
    } else {
        StationBlob main{shape.mainRect, colours.ring, position, firstLine};
        // The main square takes the colour of the nearest segment's line, whether or not the
        // station lists it, and is dropped if the station excludes that line. The tiles then stand
        // alone.
        bool keepMain = true;
        if (const auto nearest = context.nearestSegment(position)) {
            const std::int64_t lineId = context.segments()[static_cast<std::size_t>(*nearest)]->lineId();
            main.color = painter._getLineColor(lineId);
            main.lineId = lineId;
            keepMain = !contains(station.excludedLineIds, lineId);
        }
        if (keepMain)
            shape.blobs.push_back(main);
        for (const StretchTile& tile : stationStretchTilePositions(moved, shape.capsule, context))
            shape.blobs.push_back({RRect::fromRectAndRadius(squareAround(tile.pos, ringSize), squareRadius),
                                   painter._getLineColor(tile.lineId), tile.pos, tile.lineId});
        for (const StationBlob& blob : shape.blobs) {
            // Just the blob's own line is spared, so the station's other lines cut this blob when
            // they cross it.
            const std::vector<std::int64_t> owned{blob.lineId};
            shape.overlaps.push_back(overlapLinesAt(context, pointIndex, blob.center, station, shape.outerRadius, &owned));
        }
    }
    // One cut list is pushed per overlap list, even when empty, which keeps the two aligned.
    for (std::size_t b = 0; b < shape.overlaps.size(); ++b) {
        const Point centre = shape.tileMode ? shape.blobs[b].center : position;
        shape.cuts.push_back(overlapCutsAt(painter, context, shape.overlaps[b], centre));
    }
    shape.blobGeom = stationStretchGeom(moved, context, 2 * shape.outerRadius);
    return shape;
}

} // namespace stations_detail

// ---- Rotation and punch-outs ----

std::optional<DrawPath> _stationArcCorePath(const std::optional<ArcSpan>& span)
{
    if (!span)
        return std::nullopt;
    DrawPath path;
    path.moveTo(span->start.x, span->start.y);
    path.arcToPoint(span->end, Radius::circular(span->radius), span->sweep >= 0);
    return path;
}

// Unlike the arc core, this follows the whole segment, with the straight stretches before and
// after the arc. An arc without a span gives none, so no cut is made along a wrong course.
std::optional<DrawPath> _stationPunchoutPathForLine(const BaseSegment& segment, const std::optional<ArcSpan>& span)
{
    DrawPath path;
    path.moveTo(segment.start().x, segment.start().y);
    if (segment.isArc()) {
        if (!span)
            return std::nullopt;
        path.lineTo(span->start.x, span->start.y);
        path.arcToPoint(span->end, Radius::circular(span->radius), span->sweep >= 0);
    }
    path.lineTo(segment.end().x, segment.end().y);
    return path;
}

namespace {

// The sample of the path nearest to point, with the path sampled about once per unit of length.
std::optional<PathTangent> nearestPathSample(const DrawPath& path, Point point)
{
    std::optional<PathTangent> best;
    double bestDistance = kInf;
    for (const ContourMetric& contour : path.computeMetrics()) {
        const double length = contour.length();
        if (!(length > 0.001))
            continue;
        // Rounding up keeps samples at most one unit apart: a length of 7.3 gives 8 steps and 9
        // samples. Even a very short contour has both its ends sampled.
        const int n = std::max(1, static_cast<int>(std::ceil(length / 1.0)));
        for (int i = 0; i <= n; ++i) {
            const auto sample = contour.getTangentForOffset(length * i / n);
            if (!sample)
                continue;
            const double d = (sample->position - point).distanceSquared();
            // Squared distances order the same way without a root; on a tie the earlier sample
            // stays.
            if (d < bestDistance) {
                bestDistance = d;
                best = sample;
            }
        }
    }
    return best;
}

} // namespace

std::optional<PathTangent> _nearestPointAndTangentOnPath(const DrawPath& path, Point point)
{
    const auto sample = nearestPathSample(path, point);
    if (!sample)
        return std::nullopt;
    const double tl = sample->vector.distance();
    // The tangent is scaled to length one; if it is too short to have a direction, the function
    // returns none rather than a point without a usable angle.
    const Point unit = tl >= 0.0001 ? sample->vector / tl : Point();
    if (unit.distance() < 0.001)
        return std::nullopt;
    return PathTangent{sample->position, unit};
}

std::optional<Point> _nearestPointOnPath(const DrawPath& path, Point point)
{
    const auto sample = nearestPathSample(path, point);
    if (!sample)
        return std::nullopt;
    return sample->position;
}

} // namespace vel
