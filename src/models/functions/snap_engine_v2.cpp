/*
 * Turns a cursor position into a snapped point, and holds the settings and input snapshots this
 * needs. Candidates are gathered from the segments, the grid and the line's directions, one winner
 * is picked, and that winner may then be pushed clear of neighbouring segments. The overloads
 * taking document records only convert them to SnapSegment and LineWidths and forward to the plain
 * ones. The snapping functions read settings from the values passed in, not from the shared
 * settings object. Gathering order matters, because picking settles some ties in favour of the
 * earlier candidate.
 */
#include "models/functions/snap_engine_v2.h"

#include "models/functions/snap_candidates.h"

#include <algorithm>
#include <cmath>

namespace vel {

std::string_view snapKindName(SnapKind kind)
{
    switch (kind) {
    case SnapKind::grid: return "grid";
    case SnapKind::incomingDirection: return "incomingDirection";
    case SnapKind::endSnap: return "endSnap";
    case SnapKind::sideSnap: return "sideSnap";
    case SnapKind::quantizedSegment: return "quantizedSegment";
    case SnapKind::quantizedArc: return "quantizedArc";
    case SnapKind::intersection: return "intersection";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new kind is not handled.
    return "grid";
}

std::string snapKindText(SnapKind kind) { return "SnapKind." + std::string(snapKindName(kind)); }

// The reach within which a kind can capture the cursor. An empty result means the kind has no
// limit, which is different from a radius of zero.
std::optional<double> snapCaptureRadius(SnapKind kind)
{
    switch (kind) {
    case SnapKind::endSnap: return snap::kEndRadius;
    case SnapKind::intersection: return snap::kIntersectionRadius;
    case SnapKind::sideSnap: return snap::kSideRadius;
    case SnapKind::quantizedSegment:
    case SnapKind::quantizedArc: return snap::kQuantizedRadius;
    case SnapKind::grid:
    case SnapKind::incomingDirection: return std::nullopt;
    }
    return std::nullopt;
}

// ---- settings ----

template <typename T>
void SnapV2Settings::set(T SnapV2Values::*field, T v)
{
    // The member pointer lets every setter share this one store and notify step. The value is
    // stored first, so listeners already see it, and they are notified even when it equals the old
    // one.
    values_.*field = v;
    notifyListeners();
}

void SnapV2Settings::setEnabled(bool v) { set(&SnapV2Values::enabled, v); }
void SnapV2Settings::setGridSnap(bool v) { set(&SnapV2Values::gridSnap, v); }
void SnapV2Settings::setAngleConstraint(bool v) { set(&SnapV2Values::angleConstraint, v); }
void SnapV2Settings::setCellLengthSnap(bool v) { set(&SnapV2Values::cellLengthSnap, v); }
void SnapV2Settings::setGeometrySnap(bool v) { set(&SnapV2Values::geometrySnap, v); }
void SnapV2Settings::setSideSnap(bool v) { set(&SnapV2Values::sideSnap, v); }
void SnapV2Settings::setEndSnap(bool v) { set(&SnapV2Values::endSnap, v); }
void SnapV2Settings::setIntersectionSnap(bool v) { set(&SnapV2Values::intersectionSnap, v); }
void SnapV2Settings::setSideSnapFromEdge(bool v) { set(&SnapV2Values::sideSnapFromEdge, v); }
void SnapV2Settings::setContinuousArcs(bool v) { set(&SnapV2Values::continuousArcs, v); }

void SnapV2Settings::setSideSnapGap(double v)
{
    // NaN and infinity are dropped without a notification, and the previous gap stays in force.
    if (!std::isfinite(v))
        return;
    set(&SnapV2Values::sideSnapGap, v);
}

void SnapV2Settings::setForcedArcExitDir(std::optional<Point> v)
{
    // An empty optional passes this test, which is how a forced direction is cleared; only a
    // direction that is present must be finite.
    if (v && !v->isFinite())
        return;
    set(&SnapV2Values::forcedArcExitDir, v);
}

SnapV2Settings& snapV2Settings()
{
    // Built on the first call and shared by every caller for the rest of the program.
    static SnapV2Settings instance;
    return instance;
}

// ---- inputs ----

SnapSegment SnapSegment::from(const BaseSegment& segment)
{
    SnapSegment s;
    s.id = segment.id();
    s.lineId = segment.lineId();
    s.start = segment.start();
    s.end = segment.end();
    s.entryTangent = segment.entryTangent();
    s.exitTangent = segment.exitTangent();
    if (const ArcSegment* arc = segment.asArc()) {
        s.kind = Kind::arc;
        s.arc = resolveArcGeometry(*arc);
    } else if (const BiarcSegment* biarc = segment.asBiarc()) {
        s.kind = Kind::biarc;
        // A biarc whose geometry does not resolve keeps its kind but has no halves, so code
        // reading the halves must check for them.
        if (const auto g = biarc->resolveGeometry())
            s.biarc = std::array<ArcSpan, 2>{snap::subArcRecord(g->center0, g->radius0, g->startAngle0, g->span0),
                snap::subArcRecord(g->center1, g->radius1, g->startAngle1, g->span1)};
    }
    return s;
}

std::vector<SnapSegment> SnapSegment::fromAll(const std::vector<SegmentPtr>& segments)
{
    std::vector<SnapSegment> out;
    out.reserve(segments.size());
    // Null records are skipped, so the result can be shorter than the input and its indexes need
    // not match the list's.
    for (const SegmentPtr& segment : segments)
        if (segment)
            out.push_back(from(*segment));
    return out;
}

SnapSegment SnapSegment::straight(std::string id, std::int64_t lineId, Point start, Point end)
{
    SnapSegment s;
    s.id = std::move(id);
    s.lineId = lineId;
    s.start = start;
    s.end = end;
    const Point chord = end - start;
    const double length = chord.distance();
    // Start (0,0) and end (3,4) give length 5 and tangent (0.6, 0.8). Coincident ends would divide
    // by zero, so they get the unit x direction instead.
    s.entryTangent = s.exitTangent = length > 0.0 ? chord / length : Point(1.0, 0.0);
    return s;
}

SnapSegment SnapSegment::arcOf(std::string id, std::int64_t lineId, const ArcSpan& span)
{
    // Borrows the id, line and endpoints from the straight form; its chord tangents are replaced
    // below by the arc's own.
    SnapSegment s = straight(std::move(id), lineId, span.start, span.end);
    s.kind = Kind::arc;
    s.arc = span;
    // The sign of the sweep carries the turning direction, and a zero sweep counts as clockwise.
    const bool clockwise = span.sweep >= 0.0;
    s.entryTangent = arcTangentAt(span.center, clockwise, span.start, span.radius);
    s.exitTangent = arcTangentAt(span.center, clockwise, span.end, span.radius);
    return s;
}

SnapSegment SnapSegment::unresolvedArc(std::string id, std::int64_t lineId, Point start, Point end)
{
    // An arc kind with no span: endpoints and chord tangents are usable, but there is no curve to
    // measure against.
    SnapSegment s = straight(std::move(id), lineId, start, end);
    s.kind = Kind::arc;
    return s;
}

SnapSegment SnapSegment::biarcOf(std::string id, std::int64_t lineId, Point start, Point end, Point entryTangent,
    Point exitTangent, std::optional<std::array<ArcSpan, 2>> halves)
{
    SnapSegment s = straight(std::move(id), lineId, start, end);
    s.kind = Kind::biarc;
    s.entryTangent = entryTangent;
    s.exitTangent = exitTangent;
    s.biarc = halves;
    return s;
}

LineWidths LineWidths::fromLines(const std::vector<MetroLinePtr>& lines)
{
    LineWidths widths;
    // The first line with an id decides its width, as a lookup in list order would.
    for (const MetroLinePtr& line : lines)
        if (line)
            widths.widths_.try_emplace(line->id, line->width);
    return widths;
}

double LineWidths::widthOf(std::int64_t lineId) const
{
    // A line id that is not in the table gets width 8, so a segment whose line is missing still
    // has a usable width.
    const auto it = widths_.find(lineId);
    return it == widths_.end() ? 8.0 : it->second;
}

double LineWidths::maxWidth() const
{
    // Starts at widthOf's default so the result also bounds unknown lines: widths 3 and 5 give 8,
    // not 5.
    double widest = 8.0;
    for (const auto& [id, width] : widths_)
        if (width > widest)
            widest = width;
    return widest;
}

Point snapWorldToGrid(const Point& point)
{
    auto round = [](double v) {
        double whole = std::round(v / snap::kGridStep);
        // Negative zero compares equal to zero, so this turns it into plain zero. A coordinate of
        // -0.3 grid steps rounds to -0.0 and would otherwise keep its sign.
        if (whole == 0.0)
            whole = 0.0;
        return whole * snap::kGridStep;
    };
    return {round(point.x), round(point.y)};
}

// ---- plain entry points ----

namespace {

// Filters once, in list order, so every candidate source sees the same segments. The result points
// into the caller's vector, which must outlive it and not be resized meanwhile.
snap::SegmentList remainingSegments(const std::vector<SnapSegment>& segments, const SnapOptions& options)
{
    snap::SegmentList out;
    out.reserve(segments.size());
    for (const SnapSegment& s : segments)
        if (options.excludeSegmentIds.empty() || !options.excludeSegmentIds.count(s.id))
            out.push_back(&s);
    return out;
}

// Tests the two endpoints only, so a point on the middle of a segment does not touch it. The
// tolerance is in world units and does not scale with zoom.
bool touches(const SnapSegment& s, const Point& p)
{
    return distanceBetween(s.start, p) < 0.01 || distanceBetween(s.end, p) < 0.01;
}

} // namespace

std::vector<SnapPoint> snapPointsV2(std::int64_t activeLineId, const std::vector<SnapSegment>& segments,
    const LineWidths& lines, const Point& cursor, double zoom, const SnapOptions& options, const SnapV2Values& s)
{
    std::vector<SnapPoint> out;
    if (!s.enabled)
        return out;
    const auto remaining = remainingSegments(segments, options);
    const bool startOnGeometry = options.lineStart && s.continuousArcs
        && std::any_of(remaining.begin(), remaining.end(),
            [&](const SnapSegment* seg) { return touches(*seg, *options.lineStart); });
    // Besides adding its own candidates, this reports whether the mode is restricted, which
    // suppresses side snaps below.
    const bool restricted = snap::appendModeCandidates(options, startOnGeometry, cursor, s, out);
    if (options.lineStart) {
        // The line's own start is offered as an end snap even when the endSnap setting is off.
        out.push_back(SnapPoint{*options.lineStart, SnapKind::endSnap});
        if (s.angleConstraint)
            snap::appendDirectionTargets(*options.lineStart, cursor, s, out);
    }
    if (s.geometrySnap) {
        auto geometry = snap::geometryCandidates(cursor, remaining, zoom, s);
        out.insert(out.end(), geometry.begin(), geometry.end());
    }
    if (s.sideSnap && !restricted) {
        for (const auto& side : snap::sideSnapCandidates(activeLineId, remaining, lines, cursor, s))
            out.push_back(snap::toSnapPoint(side));
    }
    if (s.endSnap) {
        auto ends = snap::endSnapCandidates(remaining);
        out.insert(out.end(), ends.begin(), ends.end());
    }
    if (s.intersectionSnap) {
        auto crossings = snap::intersectionCandidates(remaining);
        out.insert(out.end(), crossings.begin(), crossings.end());
        if (options.lineStart) {
            // Crosses the rays leaving the line start with the remaining segments, so a target can
            // lie both on a ray and on existing geometry.
            auto rays = snap::directionIntersectionCandidates(
                snap::intersectionRayDirections(*options.lineStart, cursor, s), *options.lineStart, remaining, cursor,
                zoom);
            out.insert(out.end(), rays.begin(), rays.end());
        }
    }
    return out;
}

// Picks in one pass. Candidates without a capture radius compete only as a fallback, used when
// nothing else is in reach; the others compete by screen distance, with tie rules for near-equal
// ones.
std::optional<SnapPoint> pickSnapWinnerV2(const std::vector<SnapPoint>& candidates, const Point& cursor, double zoom)
{
    const double z = snap::effectiveZoom(zoom);
    const SnapPoint* fallback = nullptr;
    double fallbackDistance = 0.0;
    const SnapPoint* winner = nullptr;
    double winnerDistance = 0.0;
    double winnerSource = 0.0;
    const SnapPoint* bestEnd = nullptr;
    double bestEndDistance = 0.0;

    for (const SnapPoint& c : candidates) {
        const double d = snap::screenDistance(c, cursor, z);
        // A distance that is not finite can neither be compared nor be in reach.
        if (!std::isfinite(d))
            continue;
        const auto radius = snap::captureRadiusOf(c, z);
        if (!radius) {
            // The nearest fallback wins; at exactly equal distance one with a tangent displaces
            // one without, otherwise the earlier stays.
            if (!fallback || d < fallbackDistance
                || (d == fallbackDistance && c.tangent && !fallback->tangent)) {
                fallback = &c;
                fallbackDistance = d;
            }
            continue;
        }
        if (!(d <= *radius))
            continue;
        // The nearest end in reach is tracked apart from the winner, since it may be preferred at
        // the end even after losing here.
        if (c.kind == SnapKind::endSnap && (!bestEnd || d < bestEndDistance)) {
            bestEnd = &c;
            bestEndDistance = d;
        }
        // Also scaled to screen units; a candidate without a source counts as distance zero and so
        // beats a sourced one in the tie rule below.
        const double sourceDistance = c.source ? (cursor - *c.source).distance() * z : 0.0;
        bool replace = false;
        if (!winner) {
            replace = true;
        } else if (d < winnerDistance - 2.0) {
            replace = true;
        } else if (d >= winnerDistance - 2.0 && d <= winnerDistance + 2.0) {
            // Within 2 screen units of the current winner, a tangent decides first, then the
            // nearer source, then distance. Against a winner at 5 without a tangent, a candidate
            // at 6.5 with one takes over, while one at 2.9 wins outright. The comparison is with
            // the current winner, not the nearest seen, so candidate order can affect the outcome.
            const bool candidateTangent = c.tangent.has_value();
            const bool winnerTangent = winner->tangent.has_value();
            if (candidateTangent != winnerTangent)
                replace = candidateTangent;
            else if (std::abs(sourceDistance - winnerSource) > 1e-6)
                replace = sourceDistance < winnerSource;
            else
                replace = d < winnerDistance;
        }
        if (replace) {
            winner = &c;
            winnerDistance = d;
            winnerSource = sourceDistance;
        }
    }
    if (!winner)
        return fallback ? std::optional<SnapPoint>(*fallback) : std::nullopt;
    // Ends get 3 extra screen units of preference: with the winner at 2, an end at 4.5 is
    // returned, but one at 5.5 is not.
    if (bestEnd && bestEndDistance <= winnerDistance + 3.0)
        return *bestEnd;
    return *winner;
}

std::vector<SnapPoint> snapPointsV2(std::int64_t activeLineId, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, const Point& cursor, double zoom, const SnapOptions& options,
    const SnapV2Values& s)
{
    return snapPointsV2(activeLineId, SnapSegment::fromAll(segments), LineWidths::fromLines(lines), cursor, zoom,
        options, s);
}

SnapPoint snapCursorV2(std::int64_t activeLineId, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, const Point& cursor, double zoom, const SnapOptions& options,
    const SnapV2Values& s)
{
    return snapCursorV2(activeLineId, SnapSegment::fromAll(segments), LineWidths::fromLines(lines), cursor, zoom,
        options, s);
}

FloorViolation worstFloorViolation(const Point& point, const std::vector<const SnapSegment*>& segments,
    const LineWidths& widths, double activeWidth, const SnapV2Values& s)
{
    FloorViolation worst;
    for (const SnapSegment* segment : segments) {
        // Half of both widths is the centre-to-centre distance at which the two strokes just
        // touch: widths 8 and 12 give 10.
        const double h = (widths.widthOf(segment->lineId) + activeWidth) / 2.0;
        const auto v = snap::floorViolationOf(point, *segment, snap::floorDistance(h, s));
        // Strict comparison keeps the earlier segment on a tie, and the default value is returned
        // when no violation exceeds it.
        if (v.violation > worst.violation)
            worst = v;
    }
    return worst;
}


Point applyClearanceFloorV2(std::int64_t activeLineId, const std::optional<Point>& direction,
    const std::vector<const SnapSegment*>& segments, const LineWidths& lines, const Point& position,
    const SnapV2Values& s)
{
    if (segments.empty())
        return position;
    const double activeWidth = lines.widthOf(activeLineId);
    // The violation is passed as a function of position, so it can be measured again at whichever
    // point is being tried, against the same segments and width.
    return snap::clearanceFloor(direction, position,
        [&](const Point& p) { return worstFloorViolation(p, segments, lines, activeWidth, s); });
}

SnapPoint snapCursorV2(std::int64_t activeLineId, const std::vector<SnapSegment>& segments, const LineWidths& lines,
    const Point& cursor, double zoom, const SnapOptions& options, const SnapV2Values& s)
{
    // With snapping disabled the cursor comes back unrounded; the grid kind is only a label here,
    // as it is when no candidate is found.
    if (!s.enabled)
        return SnapPoint{cursor, SnapKind::grid};
    const auto candidates = snapPointsV2(activeLineId, segments, lines, cursor, zoom, options, s);
    SnapPoint winner = pickSnapWinnerV2(candidates, cursor, zoom).value_or(SnapPoint{cursor, SnapKind::grid});
    const snap::ClearanceFloorPlan plan = snap::clearanceFloorPlan(winner, options, s);
    if (!plan.applies)
        return winner;
    snap::SegmentList floorSegments;
    // Segments ending at the line start are exempt, because a line leaving that point necessarily
    // begins closer to them than the clearance distance.
    for (const SnapSegment* segment : remainingSegments(segments, options))
        if (!options.lineStart || !touches(*segment, *options.lineStart))
            floorSegments.push_back(segment);
    const Point floored = applyClearanceFloorV2(activeLineId, plan.direction, floorSegments, lines, winner.position, s);
    // A negligible move returns the winner with its exact original position, free of rounding
    // noise.
    if (distanceBetween(floored, winner.position) < 1e-9)
        return winner;
    // Only the position moves; the kind and other details still describe the candidate that won.
    winner.position = floored;
    return winner;
}

} // namespace vel
