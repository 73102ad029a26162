// The stations the lines cross: which lines each station's punch-out cuts (kept per tile), its footprint
// for the redraw, and the indexed station geometry the overlays share.

#include "core/hash_combine.h"
#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "rendering/canvas_painter.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/lines/lines_v2_internal.h"
#include "rendering/painter_environment.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vel {

using namespace lines_v2_detail;

namespace {

// Used for stretched stations only.
StationGeometryContext& stationGeometryOf(const CanvasPainterInputs& in)
{
    // The reference points into a context kept between calls, and a later call with other lists
    // makes that same context follow them, so it is good only while the mutex below is held.
    return painterStationGeometry(in);
}

// Held around every use of the above: tiles are composed side by side, and the context follows the lists
// and answers queries with scratch of its own.
std::mutex& stationGeometryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The side is the full length: a centre of (10, 10) with side 4 gives 8 to 12 on both axes.
Rect square(Point center, double side)
{
    return {center.x - side / 2, center.y - side / 2, center.x + side / 2, center.y + side / 2};
}

// Rectangles that merely share an edge do not count as overlapping.
bool overlapsStrictly(const Rect& a, const Rect& b)
{
    return a.right > b.left && b.right > a.left && a.bottom > b.top && b.bottom > a.top;
}

Rect rectOf(const QRectF& r)
{
    return {r.left(), r.top(), r.right(), r.bottom()};
}

// A copy placed at the drawn centre, so that the capsule and tile functions, which take a station
// and no centre, measure a dragged station where it appears.
StationDataPtr stationAt(const StationData& station, Point center)
{
    StationData::Changes moved;
    moved.position = center;
    return station.copyWith(moved);
}

} // namespace

namespace lines_v2_detail {

// Created at the first call and not deleted, which keeps the pointer held by the reset callback
// valid. The callback takes the mutex itself because clear() does not, so a reset run by a thread
// that already holds it would deadlock.
PunchoutCache& punchoutCache()
{
    static auto* cache = [] {
        auto* created = new PunchoutCache();
        registerPainterStateReset("stationPunchouts", [created]() {
            const std::lock_guard lock(created->mutex);
            created->clear();
        });
        return created;
    }();
    return *cache;
}

// The index must lie within the station list; it is not checked here. With ring 20, maxPadding 5
// and scale 2 the margin is 2.5 + 3 + 0.5 = 6, so the punch-out is a square of side 32 with corner
// radius 0.3 * 20 + 6 = 12.
StationPlace placeStation(const CanvasPainter& painter, int index, double maxPadding)
{
    const CanvasPainterInputs& in = painter.inputs();
    StationPlace s;
    s.index = index;
    // A plain pointer into the inputs' list: the place must not outlive the station it was made
    // from.
    s.station = (*in.stations)[static_cast<std::size_t>(index)].get();
    s.center = painter.previewStation(s.station->position, in.selectedStations->contains(index));
    s.ring = getStationRingGeometry(*s.station, *in.metroLines).ringSize;
    s.margin = 0.5 * maxPadding + 3 + 1 / in.scale;
    s.ringRect = square(s.center, s.ring);
    s.punchout = RRect::fromRectAndRadius(grown(s.ringRect, s.margin), Radius::circular(0.3 * s.ring + s.margin));
    return s;
}

// Gathers the covered line ids station by station, then files the station's punch-out under each
// of them. A line that no station covers gets no element, and with stations not drawn the entry
// stays empty.
PunchoutEntry buildPunchoutEntry(const CanvasPainter& painter, const LinesV2Call& call, NearbySegments& nearby,
    const std::vector<StationPlace>& places, double maxPadding)
{
    PunchoutEntry entry;
    const CanvasPainterInputs& in = painter.inputs();
    if (!in.drawStations)
        return entry;
    for (const StationPlace& s : places) {
        // A set, so a line that passes the station with several segments still receives its
        // punch-out once.
        std::set<std::int64_t> covered;
        if (s.station->isStretched()) {
            // Held until the covered ids are computed, since both calls below work through the
            // shared context.
            const std::lock_guard lock(stationGeometryMutex());
            StationGeometryContext& context = stationGeometryOf(in);
            const StationCapsule capsule = stationCapsule(*stationAt(*s.station, s.center), context);
            covered = stationCoveredLineIds(capsule, context);
        } else {
            // Nothing beyond this reach passes the box test of the punch-out.
            const Extremes e = lineExtremes(*in.metroLines);
            // The box test grows the segment by half the width, the padding and 2 / scale, and the
            // ring by a whole width; their sum is this reach, with 1 to spare. Width 8, padding 5
            // and scale 1 give 12 + 5 + 2 + 1 = 20. The width is at least kNoLinesWidth because a
            // segment whose line is not found is measured with that.
            const double reach = 1.5 * std::max(e.width, kNoLinesWidth) + std::max(e.padding, maxPadding) + 2 / in.scale + 1;
            // near() returns its own buffer, which the next call overwrites, so nothing in this
            // loop may call it again. It has already dropped the indices outside the segment list.
            for (int i : nearby.near(grown(s.ringRect, reach))) {
                const BaseSegment& segment = *(*in.segments)[static_cast<std::size_t>(i)];
                if (in.hiddenSegmentIds->contains(segment.id()))
                    continue;
                if (segment.isArc() ? !call.drawArcSegments : !call.drawStraightSegments)
                    continue;
                const MetroLine* line = nullptr;
                for (const MetroLinePtr& l : *in.metroLines) {
                    if (l && l->id == segment.lineId()) {
                        line = l.get();
                        break;
                    }
                }
                const double w = line ? line->width : kNoLinesWidth;
                if (_segmentIntersectsStationPunchout(painter, segment, s.center, s.ringRect, w))
                    covered.insert(segment.lineId());
            }
        }
        // In the order the lines were first covered; the composition asks only whether a list is empty.
        for (std::int64_t lineId : covered)
            entry[lineId].push_back(s.punchout);
    }
    return entry;
}

// A station that is not stretched gets bounds alone and no path. A stretched one gets a path: in
// the normal state the union of one blob at the centre and one for each stretch tile, otherwise a
// single capsule.
Footprint footprintOf(const CanvasPainter& painter, const StationPlace& s)
{
    Footprint f;
    const CanvasPainterInputs& in = painter.inputs();
    if (!s.station->isStretched()) {
        f.bounds = s.punchout.rect;
        return f;
    }
    const std::lock_guard lock(stationGeometryMutex());
    StationGeometryContext& context = stationGeometryOf(in);
    const StationDataPtr copy = stationAt(*s.station, s.center);
    const StationCapsule capsule = stationCapsule(*copy, context);
    QPainterPath clip;
    if (s.station->stationState == StationState::normal) {
        clip = stationTileBlobPath(s.center, s.ring, capsule.angle, s.margin);
        for (const StretchTile& tile : stationStretchTilePositions(*copy, capsule, context))
            clip = clip.united(stationTileBlobPath(tile.pos, s.ring, capsule.angle, s.margin));
    } else {
        clip = stationCapsulePath(capsule, s.margin);
    }
    // Read before the move below, which leaves clip without dependable contents.
    f.bounds = rectOf(clip.boundingRect());
    f.path = std::move(clip);
    return f;
}

} // namespace lines_v2_detail

// Takes no lock of its own, so callers on several threads must serialise both the call and their
// use of the result. A painter state reset destroys the context, and references obtained before it
// dangle.
StationGeometryContext& painterStationGeometry(const CanvasPainterInputs& in)
{
    // The lists it follows are held, so that the same lists (compared by address) cost nothing: following
    // them means a walk over every segment, and a frame asks once per stretched or selected station.
    struct Followed {
        std::unique_ptr<StationGeometryContext> context;
        decltype(CanvasPainterInputs::segments) segments;
        decltype(CanvasPainterInputs::metroLines) lines;
    };
    // The Followed object stays at one address for the whole run; a reset only empties it, and the
    // next call builds a new context.
    const auto made = [](const char* name) {
        auto* created = new Followed();
        registerPainterStateReset(name, [created]() { *created = Followed(); });
        return created;
    };
    static Followed* document = made("lineStationGeometry");
    // The drag overlay's short lists follow a context of their own: following them and back would prepare
    // the document's every segment again at the drop.
    static Followed* dragged = made("lineStationGeometryDragged");
    Followed& f = in.drawSelectionDragLinesInDynamic ? *dragged : *document;
    if (!f.context)
        f.context = std::make_unique<StationGeometryContext>(*in.segments, *in.metroLines);
    else if (f.segments != in.segments || f.lines != in.metroLines)
        f.context->follow(*in.segments, *in.metroLines);
    // Holding the lists also keeps their addresses taken: a new list cannot land where the old one
    // was and pass for it in the comparison above.
    f.segments = in.segments;
    f.lines = in.metroLines;
    return *f.context;
}

// A cheap box test comes first, then the distance from the station's centre to the segment's axis.
// With ring 20, width 8 and scale 1 the threshold is 10 + 4 + 1 = 15, so an axis 15 away still
// counts and one 16 away does not.
bool _segmentIntersectsStationPunchout(const CanvasPainter& painter, const BaseSegment& segment, Point center,
    const Rect& ringRect, double lineWidth)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Point a = painter.previewNode(segment.start());
    const Point b = painter.previewNode(segment.end());
    const Rect box = grown(Rect::bounding({a, b}), 0.5 * lineWidth + painter._getLinePadding(segment.lineId()) + 2 / in.scale);
    if (!overlapsStrictly(box, grown(ringRect, lineWidth)))
        return false;
    const double threshold = 0.5 * std::min(ringRect.width(), ringRect.height()) + 0.5 * lineWidth + 1 / in.scale;
    if (const ArcSegment* arc = segment.asArc()) {
        // Measured where it is drawn: an arc whose ends the drag moves is fitted to them again.
        std::optional<ArcGeometry> g;
        // Unmoved ends use the arc's own geometry. If a moved arc cannot be fitted, or its radius
        // falls below 1, g stays empty and the straight line from a to b is measured at the end.
        if (a == segment.start() && b == segment.end()) {
            g = arc->resolveGeometry();
        } else if (const std::optional<ArcFit> fit = resolveTwoTangentArc(a, arc->entryTangent(), b, arc->exitTangent());
                   fit && fit->radius >= 1) {
            g = ArcGeometry{a, b, fit->center, fit->radius, arcClockwiseFrom(fit->center, arc->entryTangent(), a), {}};
        }
        if (g) {
            // The drawn shape has three pieces, a straight lead-in, the arc and a straight
            // lead-out, and the nearest one decides.
            const double d = std::min({distToSegment(center, a, g->start),
                distToArc(center, g->start, g->end, g->clockwise, g->radius), distToSegment(center, g->end, b)});
            return d <= threshold;
        }
    }
    return distToSegment(center, a, b) <= threshold;
}

// A change in one of the values mixed in here gives another key, barring a hash collision. Doubles
// go in by their bits, with -0.0 folded into 0.0 by bitsOf so that equal offsets agree. The key is
// meant for memory only, as std::hash may differ between runs.
std::uint64_t _v2StationPunchoutCacheKey(const CanvasPainter& painter)
{
    const CanvasPainterInputs& in = painter.inputs();
    std::uint64_t h = 0x51ED270B27A5C3D1ull;
    h = hashCombine(h, static_cast<std::uint64_t>(painter.pipelineVersion()));
    h = hashCombine(h, static_cast<std::uint64_t>(in.lineDataFingerprint));
    h = hashCombine(h, static_cast<std::uint64_t>(in.stationGeometryFingerprint));
    h = hashCombine(h, static_cast<std::uint64_t>(in.metroLineFingerprint));
    h = hashCombine(h, static_cast<std::uint64_t>(in.geometryFingerprint));
    h = hashCombine(h, in.drawStations);
    h = hashCombine(h, in.drawArcSegments);
    h = hashCombine(h, in.drawStraightSegments);
    h = hashCombine(h, bitsOf(in.stationLabelFontSize));
    h = hashCombine(h, std::hash<std::string>()(in.stationLabelFontFamily));
    h = hashCombine(h, bitsOf(in.selectionDragPreviewOffset.x));
    h = hashCombine(h, bitsOf(in.selectionDragPreviewOffset.y));
    h = hashCombine(h, static_cast<std::uint64_t>(in.selectedStationsFingerprint));
    h = hashCombine(h, static_cast<std::uint64_t>(in.hiddenSegmentIdsFingerprint));
    h = hashCombine(h, static_cast<std::uint64_t>(in.hiddenStationIdsFingerprint));
    // 0 is the key of an empty cache.
    return h == 0 ? 1 : h;
}

std::size_t stationPunchoutCacheSize()
{
    PunchoutCache& cache = punchoutCache();
    const std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

// A tile still composing from an entry keeps it through its shared pointer. The calling thread
// must not hold the cache's mutex already.
void clearStationPunchoutCache()
{
    PunchoutCache& cache = punchoutCache();
    const std::lock_guard lock(cache.mutex);
    cache.clear();
}

} // namespace vel
