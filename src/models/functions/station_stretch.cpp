/*
 * Works out how a stretched station symbol, a rotated rounded rectangle called a capsule, lies
 * among the line segments: its angle, the lines it covers, the distances at which its sides can
 * stop, and its tiles and handles. Queries read a StationGeometryContext, which either scans the
 * caller's lists or keeps prepared widths, arcs and a grid of boxes that follow brings up to date.
 * Usually stationCapsule comes first, and its result goes with the same context into the other
 * queries. Overloads taking plain lists build a scanning context for the one call. Grid queries
 * share a mutex, but follow takes no lock and must not overlap them.
 */
#include "models/functions/station_stretch.h"

#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"
#include "json/slices.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>

namespace vel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// A side reaches out to lines at most this far from the station.
constexpr double kStretchReach = 80.0;
// A segment runs beside a side when its direction is this close to perpendicular to the side's normal.
constexpr double kBesideAlignment = 0.35;
// Share of the ring size used as corner radius by capsules and tiles alike, so a ring of 20 gets
// corners of 6.
constexpr double kCornerRadiusFactor = 0.3;


Rect unite(const Rect& a, const Rect& b)
{
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
        std::max(a.bottom, b.bottom)};
}

// A square with sides 2 * half. An infinite half gives an area that is not finite, which
// candidatesIn answers with every segment.
Rect around(Point p, double half) { return {p.x - half, p.y - half, p.x + half, p.y + half}; }

// Everything of the segment that any station query measures: the chord, the resolved arc's circle and
// the circle on the chord (the shorter arc that distToArc measures lies within it).
Rect segmentReachBounds(const BaseSegment& segment, const std::optional<ArcSpan>& span)
{
    const Point a = segment.start();
    const Point b = segment.end();
    Rect r = Rect::bounding({a, b});
    // An arc that cannot be resolved still gets the chord and its circle, which is enough because
    // segmentDistance then measures the chord.
    if (segment.isArc()) {
        r = unite(r, around((a + b) / 2, (b - a).distance() / 2));
        if (span)
            r = unite(r, unite(around(span->center, span->radius), Rect::bounding({span->start, span->end})));
    }
    return r;
}

// Upright box around the rotated rectangle, found by projecting both half sides onto x and y. With
// width 20 and length 40, the half extents are 10 and 20 at angle 0, and 20 and 10 after a quarter
// turn.
Rect capsuleAxisBounds(const StationCapsule& c)
{
    const double hx = std::abs(c.tangentAxis.x) * c.width / 2 + std::abs(c.forwardAxis.x) * c.length / 2;
    const double hy = std::abs(c.tangentAxis.y) * c.width / 2 + std::abs(c.forwardAxis.y) * c.length / 2;
    return {c.center.x - hx, c.center.y - hy, c.center.x + hx, c.center.y + hy};
}

// Rotates by minus the capsule's angle about its centre, so the local x runs along tangentAxis and
// the local y along forwardAxis. In this frame the capsule is an upright rectangle around the
// origin.
Point toCapsuleLocal(const StationCapsule& capsule, Point p)
{
    const Point v = p - capsule.center;
    const double c = std::cos(capsule.angle);
    const double s = std::sin(capsule.angle);
    return {v.x * c + v.y * s, -v.x * s + v.y * c};
}

// The grid marks what a query found in place, and the found slots are kept between queries: stations
// shaped side by side take turns asking.
std::mutex& queryMutex()
{
    // One mutex serves all contexts of the process. It is not recursive, so a visitor running
    // under it must not start another grid query.
    static std::mutex mutex;
    return mutex;
}

// Each thread has a single buffer, cleared on every call. A caller must be done with its contents
// before it calls anything else that asks for the buffer, which is why the usable-sides and tile
// functions keep vectors of their own.
std::vector<int>& scratchIndices()
{
    thread_local std::vector<int> scratch;
    scratch.clear();
    return scratch;
}

// A chord shorter than 1e-4 has no useful direction. Infinity keeps it from winning, since the
// searches accept only a distance below the best so far.
double chordDistanceOrSkip(const BaseSegment& segment, Point point)
{
    if ((segment.end() - segment.start()).distance() < 1e-4)
        return kInf;
    return distToSegment(point, segment.start(), segment.end());
}

// One side of the capsule: normal points out of it, running lies along it, and stored is the
// stretch the station already has there. extent is the capsule's full size along running, not half
// of it.
struct SideFrame {
    Point normal;
    Point running;
    double extent;
    double stored;
};

// tangential chooses the axis and forward the sign. At angle 0, (false, true) gives the normal (0,
// 1) with the width as extent, and (true, false) gives (-1, 0) with the length.
SideFrame sideFrame(const StationData& station, const StationCapsule& capsule, bool tangential, bool forward)
{
    if (!tangential) {
        return {forward ? capsule.forwardAxis : -capsule.forwardAxis, capsule.tangentAxis, capsule.width,
            forward ? station.stretchForward : station.stretchBackward};
    }
    return {forward ? capsule.tangentAxis : -capsule.tangentAxis, capsule.forwardAxis, capsule.length,
        forward ? station.stretchTanForward : station.stretchTanBackward};
}

// The point of a segment nearest a position (of its samples, for an arc) and the segment's direction there;
// nothing for a degenerate segment.
struct NearestOn {
    Point p;
    Point t;
};

std::optional<NearestOn> nearestOn(const BaseSegment& segment, const std::optional<ArcSpan>& span, Point position)
{
    Point p;
    Point t;
    if (segment.isArc()) {
        // Without a resolved circle there is no centre from which to take the direction below.
        if (!span)
            return std::nullopt;
        const ArcSamples samples = sampleArc(span, segment.start(), segment.end());
        double best = kInf;
        for (int k = 0; k < samples.count; ++k) {
            const double d = (samples.points[k] - position).distance();
            if (d < best) {
                best = d;
                p = samples.points[k];
            }
        }
        // The direction on a circle is perpendicular to the radius. A radius below 0.001 yields
        // none, and the check also prevents a division by zero.
        const Point radial = p - span->center;
        const double length = radial.distance();
        if (length < 0.001)
            return std::nullopt;
        const Point n = radial / length;
        t = {-n.y, n.x};
    } else {
        const Point start = segment.start();
        const Point v = segment.end() - start;
        const double lengthSquared = v.distanceSquared();
        // Projects the position onto the segment and clamps to its ends: from (0, 0) to (10, 0),
        // the position (4, 3) gives 40 / 100 = 0.4 and the point (4, 0). Segments shorter than
        // 0.01 use their start, which avoids dividing by almost zero.
        p = lengthSquared < 1e-4 ? start : start + v * std::clamp(dot(position - start, v) / lengthSquared, 0.0, 1.0);
        t = normalize(v);
        if (t.distance() < 0.001)
            return std::nullopt;
    }
    return NearestOn{p, t};
}

// How far out on the side the nearest point lies, when the segment runs beside it within reach.
std::optional<double> besideNearest(const NearestOn& nearest, Point position, Point running, Point normal, double extent)
{
    const Point p = nearest.p;
    const Point t = nearest.t;
    // Both vectors have length 1, so the product is the cosine of the angle between them. At 0.35
    // the segment may lean about 20 degrees away from the side.
    if (std::abs(dot(t, normal)) > kBesideAlignment)
        return std::nullopt;
    const Point m = p - position;
    const double s = dot(normal, m);
    const double c = std::abs(dot(running, m));
    // A point level with the station or behind it has s <= 0 and belongs to no stop on this side.
    // With normal (0, 1) and extent 20, a point 30 out and 5 along returns 30.
    if (s > 0 && s <= kStretchReach && c <= extent)
        return s;
    return std::nullopt;
}

std::optional<double> besideBlob(const BaseSegment& segment, const std::optional<ArcSpan>& span,
    const StationCapsule& capsule, Point running, Point normal, double extent)
{
    // Measured from the station's position and not from the capsule's centre. The centre shifts as
    // a side is stretched, while the position stays, so the distances keep the same origin.
    const std::optional<NearestOn> nearest = nearestOn(segment, span, capsule.position);
    if (!nearest)
        return std::nullopt;
    return besideNearest(*nearest, capsule.position, running, normal, extent);
}

// The stops of a side from the lines beside it, (distance out, line width) in the order of the candidates.
std::vector<double> stopsBeside(const StationData& station, const StationCapsule& capsule,
    std::vector<std::pair<double, double>>& beside)
{
    const double half = capsule.ringSize / 2;
    std::stable_sort(beside.begin(), beside.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double> stops;
    // Walks outwards from the ring's edge. With a ring of 20 and lines of width 10 at 15, 30 and
    // 70, the ends lie at 20 and 35, giving stops 10 and 25; the gap of 65 - 35 = 30 before the
    // third exceeds 20 and ends the run.
    double reach = half;
    for (const auto& [s, w] : beside) {
        // A gap wider than twice the line width ends the run of lines beside the station.
        if (s - w / 2 - reach > 2 * w)
            break;
        const double end = s + w / 2;
        // The stretch that brings the ring's edge to the far edge of the line, with 2 more for any
        // state other than normal.
        const double amount = end - half + (station.stationState != StationState::normal ? 2.0 : 0.0);
        if (amount > 0.5)
            stops.push_back(amount);
        // A line that gives no stop still carries the run outwards. The maximum keeps a narrow
        // line from pulling the reach back inside a wider one that came before it.
        reach = std::max(reach, end);
    }
    return stops;
}

} // namespace

// ---- Context ----

StationGeometryContext::StationGeometryContext(const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, Mode mode)
    : external_(mode == Mode::plain)
{
    if (external_) {
        // Only the addresses are kept, so both lists must outlive a plain context. The overloads
        // in this file satisfy this by using the context within a single call.
        externalSegments_ = &segments;
        externalLines_ = &lines;
        // The widest line is not worked out here. An infinite reach makes the owning-line query
        // consider every segment.
        maxOwningReach_ = kInf;
        return;
    }
    follow(segments, lines);
}

// The first line with the id wins, and an unknown id takes the width of the first line, as in
// stationReferenceLineWidth.
double StationGeometryContext::lineWidthById(std::int64_t lineId) const
{
    const auto& all = lines();
    for (const auto& line : all) {
        if (line->id == lineId)
            return line->width;
    }
    return all.empty() ? kDefaultLineWidth : all.front()->width;
}

double StationGeometryContext::linePaddingById(std::int64_t lineId) const
{
    const auto& all = lines();
    for (const auto& line : all) {
        if (line->id == lineId)
            return line->padding;
    }
    return all.empty() ? kDefaultLinePadding : all.front()->padding;
}

// index is a position in the segment list, while prepared entries are kept by slot, so slotAt has
// to translate. A plain context has no entries and looks the line up on each call.
double StationGeometryContext::segmentLineWidth(std::size_t index) const
{
    return external_ ? lineWidthById(segments()[index]->lineId()) : entries_[slots_.slotAt(index)].width;
}

double StationGeometryContext::segmentLinePadding(std::size_t index) const
{
    return external_ ? linePaddingById(segments()[index]->lineId()) : entries_[slots_.slotAt(index)].padding;
}

// Nothing is returned both for a straight segment and for an arc that cannot be resolved, so
// callers check isArc first where the difference matters.
std::optional<ArcSpan> StationGeometryContext::arcSpan(std::size_t index) const
{
    if (!external_)
        return entries_[slots_.slotAt(index)].span;
    const ArcSegment* arc = segments()[index]->asArc();
    return arc ? resolveArcGeometry(*arc) : std::nullopt;
}

// Prepares one slot's width, padding and arc and returns its box for the grid. slots_ must already
// hold the segment and lines_ the current lines, as both are read here.
snap::Box StationGeometryContext::fill(std::uint32_t slot)
{
    // follow enlarges entries_ before its parallel pass, so this never runs there. Resizing from
    // one slice could move the entries that others are writing.
    if (slot >= entries_.size())
        entries_.resize(slot + 1);
    const BaseSegment& segment = *slots_.records()[slots_.positionOf(slot)];
    Entry& entry = entries_[slot];
    entry.width = lineWidthById(segment.lineId());
    entry.padding = linePaddingById(segment.lineId());
    // The entry may still hold the arc of an earlier segment, so a straight one has to clear it.
    if (const ArcSegment* arc = segment.asArc())
        entry.span = resolveArcGeometry(*arc);
    else
        entry.span.reset();
    const Rect r = segmentReachBounds(segment, entry.span);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // If the bounds are not finite, all four sides become NaN instead of leaving a box that is
    // half usable.
    return r.isFinite() ? snap::Box{r.left, r.top, r.right, r.bottom} : snap::Box{nan, nan, nan, nan};
}

void StationGeometryContext::takeLines(const std::vector<MetroLinePtr>& lines)
{
    lines_ = lines;
    // Every segment takes the width and padding of a listed line (or of the defaults), so no segment can
    // reach further than the widest of them.
    maxOwningReach_ = (kDefaultLineWidth + kDefaultLinePadding) / 2 + 2;
    // This is the reach formula of stationOwningLineAngle, and the two must stay in step: a
    // smaller value here would drop segments before they are measured. The defaults alone give (10
    // + 5) / 2 + 2 = 9.5.
    for (const auto& line : lines_)
        maxOwningReach_ = std::max(maxOwningReach_, (line->width + line->padding) / 2 + 2);
    // Infinity turns the search area into one that is not finite, so all segments are considered.
    if (!std::isfinite(maxOwningReach_))
        maxOwningReach_ = kInf;
}

// Brings a following context up to the given lists. After a partial update it returns the
// rectangles of the segments that left and arrived, so an empty vector means no segment changed.
// Nothing is returned after a full rebuild, when everything counts as changed, and for a plain
// context, which is left as it is.
std::optional<std::vector<Rect>> StationGeometryContext::follow(const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines)
{
    if (external_)
        return std::nullopt;
    // The lines are compared as pointers, so a line edited in place would pass as unchanged; an
    // edit has to arrive as a new object.
    const bool sameLines = followed_ && lines == lines_;
    const RecordListChange change = sameLines ? slots_.changeTo(segments) : RecordListChange{};
    // Updating slot by slot is used only while the changes are few against the list: with 100
    // segments, up to 66 removals and additions together. Beyond that everything is rebuilt.
    if (sameLines && change.removed.size() + change.added.size() <= segments.size() / 2 + 16) {
        std::vector<Rect> changed;
        changed.reserve(change.removed.size() + change.added.size());
        // For a leaving segment, the bounds come from the arc still stored in its entry. For an
        // arriving one, fill first prepares the entry and then supplies the box for both the grid
        // and the result.
        slots_.apply(segments, change,
            [&](std::uint32_t slot) {
                changed.push_back(segmentReachBounds(*slots_.records()[slots_.positionOf(slot)], entries_[slot].span));
                grid_.remove(slot);
            },
            [&](std::uint32_t slot) {
                const snap::Box box = fill(slot);
                changed.push_back({box.minX, box.minY, box.maxX, box.maxY});
                grid_.insert(slot, box);
            });
        return changed;
    }
    // A new line width or padding reaches every segment of the line: prepare everything again.
    followed_ = true;
    takeLines(lines);
    std::vector<snap::Box> boxes(segments.size());
    // Must come before the slices, because fill finds its segment through slots_.
    slots_.assign(segments, [](std::uint32_t) {});
    // Each slot's entry and box stand alone (the list is fresh: slot k is position k): a huge map's are
    // prepared in slices side by side.
    entries_.resize(std::max(entries_.size(), segments.size()));
    // There is always at least one slice. Each writes only the boxes and entries of its own range,
    // and the grid is built after all have finished.
    json::detail::runInSlices(segments.size(), std::max<std::size_t>(1, json::detail::sliceCount(segments.size())),
        [&](std::size_t, std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; ++k)
                boxes[k] = fill(static_cast<std::uint32_t>(k));
        });
    grid_.build(boxes);
    return std::nullopt;
}

// Appends the positions of segments that may touch the area, in ascending order. The grid compares
// boxes only, so the result can hold segments that miss the area, and callers still measure each
// one.
void StationGeometryContext::candidatesIn(const Rect& area, std::vector<int>& out) const
{
    const std::size_t n = segments().size();
    if (external_ || !area.isFinite()) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<int>(i));
        return;
    }
    const std::size_t first = out.size();
    {
        // found_ belongs to the context and is overwritten by the next query, so the lock has to
        // cover reading it as well as filling it.
        const std::lock_guard lock(queryMutex());
        grid_.query(snap::Box{area.left, area.top, area.right, area.bottom}, found_);
        for (const std::uint32_t slot : found_)
            out.push_back(static_cast<int>(slots_.positionOf(slot)));
    }
    // Sorting restores list order, which callers rely on to settle near ties and to order tiles,
    // and matches what a plain context delivers. Only the part appended here is sorted; earlier
    // contents of out stay put.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

std::optional<int> StationGeometryContext::nearestChordScan(Point point) const
{
    const auto& all = segments();
    double best = kInf;
    std::optional<int> winner;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double d = chordDistanceOrSkip(*all[i], point);
        // The strict comparison leaves a tie with the earlier segment.
        if (d < best) {
            best = d;
            winner = static_cast<int>(i);
        }
    }
    return winner;
}

std::optional<int> StationGeometryContext::nearestChord(Point point) const
{
    if (external_)
        return nearestChordScan(point);
    const auto& all = segments();
    double best = kInf;
    int winner = -1;
    const std::lock_guard lock(queryMutex());
    grid_.visitOutwards(point,
        [&](std::uint32_t slot) {
            const int i = static_cast<int>(slots_.positionOf(slot));
            const double d = chordDistanceOrSkip(*all[static_cast<std::size_t>(i)], point);
            // The grid does not visit in list order, so the lower index has to win a tie
            // explicitly to agree with nearestChordScan. Chords skipped with an infinite distance
            // cannot become the winner.
            if (d < best || (d == best && d < kInf && i < winner)) {
                best = d;
                winner = i;
            }
        },
        // Whatever lies further than the best so far cannot win.
        [&](double unseen) { return !(best < unseen); });
    if (winner < 0)
        return std::nullopt;
    return winner;
}

double StationGeometryContext::segmentDistance(Point point, std::size_t index) const
{
    const BaseSegment& segment = *segments()[index];
    if (segment.isArc()) {
        // A resolved arc segment is a straight lead-in, the arc itself and a straight lead-out;
        // the nearest of the three counts.
        if (const auto span = arcSpan(index)) {
            return std::min({distToSegment(point, segment.start(), span->start),
                distToArc(point, span->start, span->end, span->sweep >= 0, span->radius),
                distToSegment(point, span->end, segment.end())});
        }
    }
    return distToSegment(point, segment.start(), segment.end());
}

std::optional<int> StationGeometryContext::nearestSegment(Point point) const
{
    const std::size_t n = segments().size();
    double best = kInf;
    int winner = -1;
    // The outward search needs a finite starting point, so any other point goes through the plain
    // scan.
    if (external_ || !point.isFinite()) {
        for (std::size_t i = 0; i < n; ++i) {
            double d = segmentDistance(point, i);
            if (std::isnan(d))
                d = kInf;
            // The first segment is accepted whatever its distance, so a list that is not empty
            // always yields an answer, even when every distance is infinite.
            if (winner < 0 || d < best) {
                best = d;
                winner = static_cast<int>(i);
            }
        }
        return winner < 0 ? std::nullopt : std::optional<int>(winner);
    }
    const std::lock_guard lock(queryMutex());
    grid_.visitOutwards(point,
        [&](std::uint32_t slot) {
            const int i = static_cast<int>(slots_.positionOf(slot));
            double d = segmentDistance(point, static_cast<std::size_t>(i));
            if (std::isnan(d))
                d = kInf;
            // Ties go to the lower index, so the visiting order of the grid does not show in the
            // result.
            if (winner < 0 || d < best || (d == best && i < winner)) {
                best = d;
                winner = i;
            }
        },
        // The boxes hold everything the distance measures: nothing unseen can come nearer.
        [&](double unseen) { return winner < 0 || !(best < unseen); });
    if (winner < 0)
        return std::nullopt;
    return winner;
}

// ---- Capsule ----

ArcSamples sampleArc(const std::optional<ArcSpan>& span, Point start, Point end)
{
    ArcSamples samples;
    if (!span) {
        samples.points[0] = start;
        samples.points[1] = end;
        samples.count = 2;
        return samples;
    }
    // Eleven points in tenths of the sweep, both ends included. A quarter turn is sampled every 9
    // degrees, and a negative sweep runs the other way. The straight leads of the segment are not
    // sampled.
    for (int i = 0; i <= 10; ++i) {
        const double phi = span->startAngle + span->sweep * i / 10;
        samples.points[i] = span->center + Point(std::cos(phi), std::sin(phi)) * span->radius;
    }
    samples.count = 11;
    return samples;
}

std::vector<Point> sampleSegment(const ArcSegment& arc)
{
    const ArcSamples samples = sampleArc(resolveArcGeometry(arc), arc.start(), arc.end());
    return {samples.points.begin(), samples.points.begin() + samples.count};
}

// Returns the direction of the nearest segment that belongs to one of the station's lines and
// passes close enough to count as running through it. Without lines or such a segment there is no
// angle, and stationCapsule moves on to its next source.
std::optional<double> stationOwningLineAngle(const StationData& station, const StationGeometryContext& context)
{
    if (station.lineIds.empty())
        return std::nullopt;
    const Point position = station.position;
    auto& candidates = scratchIndices();
    // No segment's own reach exceeds maxOwningReach, so this search leaves out nothing that the
    // exact test below would accept.
    context.candidatesIn(around(position, context.maxOwningReach()), candidates);
    const auto& segments = context.segments();
    double best = kInf;
    std::optional<double> angle;
    for (int i : candidates) {
        const BaseSegment& segment = *segments[static_cast<std::size_t>(i)];
        if (std::find(station.lineIds.begin(), station.lineIds.end(), segment.lineId()) == station.lineIds.end())
            continue;
        // Half of the line with its padding, plus 2: width 10 and padding 5 give 9.5.
        const double reach = (context.segmentLineWidth(i) + context.segmentLinePadding(i)) / 2 + 2;
        double e = 0;
        Point direction;
        if (segment.isArc()) {
            const auto span = context.arcSpan(i);
            if (!span)
                continue;
            e = distToArc(position, span->start, span->end, span->sweep >= 0, span->radius);
            const Point radial = position - span->center;
            const double length = radial.distance();
            if (length < 0.001)
                continue;
            // The direction along the circle at the station's angle. It does not depend on which
            // way the arc sweeps.
            direction = leftPerp(radial / length);
        } else {
            e = distToSegment(position, segment.start(), segment.end());
            direction = normalize(segment.end() - segment.start());
        }
        if (e > reach || direction.distance() < 0.001)
            continue;
        // A later segment wins only when nearer by more than 0.001.
        if (e < best - 0.001) {
            angle = std::atan2(direction.y, direction.x);
            best = e;
        }
    }
    return angle;
}

std::optional<double> stationOwningLineAngle(const StationData& station, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines)
{
    return stationOwningLineAngle(station, StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain));
}

// Uses the chord even for an arc, and segments of any line. The result is 0 when no segment has a
// usable chord.
double nearestSegmentAngle(Point point, const StationGeometryContext& context)
{
    const auto index = context.nearestChord(point);
    if (!index)
        return 0.0;
    const BaseSegment& segment = *context.segments()[static_cast<std::size_t>(*index)];
    const Point d = segment.end() - segment.start();
    return std::atan2(d.y, d.x);
}

double nearestSegmentAngle(Point point, const std::vector<SegmentPtr>& segments)
{
    // Static because the plain context keeps the list's address.
    static const std::vector<MetroLinePtr> noLines;
    return nearestSegmentAngle(point, StationGeometryContext(segments, noLines, StationGeometryContext::Mode::plain));
}

// Each stretch moves only its own side. With ring 20, angle 0 and a forward stretch of 30, the
// length is 50 and the centre lies 15 forward, so the far edge is at 15 + 25 = 40 and the back
// edge stays at -10.
StationCapsule stationCapsuleAt(const StationData& station, double a, double ringSize)
{
    StationCapsule c;
    c.position = station.position;
    c.angle = a;
    c.forwardAxis = {-std::sin(a), std::cos(a)};
    c.tangentAxis = {std::cos(a), std::sin(a)};
    c.center = station.position + c.forwardAxis * ((station.stretchForward - station.stretchBackward) / 2)
        + c.tangentAxis * ((station.stretchTanForward - station.stretchTanBackward) / 2);
    c.width = ringSize + station.stretchTanForward + station.stretchTanBackward;
    c.length = ringSize + station.stretchForward + station.stretchBackward;
    c.ringSize = ringSize;
    c.cornerRadius = kCornerRadiusFactor * ringSize;
    return c;
}

StationCapsule stationCapsule(const StationData& station, const StationGeometryContext& context,
    std::optional<double> angleOverride)
{
    double angle = 0;
    // The order matters: a stretched station with a stored angle keeps it whatever the lines
    // around it do, and even against an override. Only then come the override, the station's own
    // line and last the nearest segment of any line.
    if (station.isStretched() && station.stretchAngle)
        angle = *station.stretchAngle;
    else if (angleOverride)
        angle = *angleOverride;
    else if (auto owning = stationOwningLineAngle(station, context))
        angle = *owning;
    else
        angle = nearestSegmentAngle(station.position, context);
    return stationCapsuleAt(station, angle, getStationRingGeometry(station, context.lines()).ringSize);
}

StationCapsule stationCapsule(const StationData& station, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, std::optional<double> angleOverride)
{
    return stationCapsule(station, StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain),
        angleOverride);
}

namespace {

QPainterPath roundedRectPath(Point center, double width, double length, double radius, double angle)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(-width / 2, -length / 2, width, length), radius, radius);
    QTransform transform;
    // QTransform applies the operation added last first, so the path is rotated about the origin,
    // where it was built, and then moved. Swapping the two calls would swing the centre around the
    // origin.
    transform.translate(center.x, center.y);
    transform.rotateRadians(angle);
    return transform.map(path);
}

} // namespace

// The corner radius grows with the margin, which keeps the enlarged outline at an even distance
// around the corners.
QPainterPath stationCapsulePath(const StationCapsule& capsule, double margin)
{
    return roundedRectPath(capsule.center, capsule.width + 2 * margin, capsule.length + 2 * margin,
        capsule.cornerRadius + margin, capsule.angle);
}

QPainterPath stationTileBlobPath(Point center, double size, double angle, double margin)
{
    return roundedRectPath(center, size + 2 * margin, size + 2 * margin, kCornerRadiusFactor * size + margin, angle);
}

// Tests the full rectangle without its corner rounding; inflate widens it on all four sides.
bool stationCapsuleContains(const StationCapsule& capsule, Point point, double inflate)
{
    const Point local = toCapsuleLocal(capsule, point);
    return std::abs(local.x) <= capsule.width / 2 + inflate && std::abs(local.y) <= capsule.length / 2 + inflate;
}

Rect stationBoundingBox(const StationData& station, const StationGeometryContext& context)
{
    const StationRingGeometry ring = getStationRingGeometry(station, context.lines());
    // An unstretched station is treated as a circle, so its box needs neither an angle nor a
    // segment search.
    if (!station.isStretched())
        return around(station.position, stationOuterRadiusFor(ring));
    const StationCapsule c = stationCapsule(station, context);
    // Half of the ring's stroke plus the padding band of 4, the same amount stationOuterRadiusFor
    // adds. Both have to change together, or the two kinds of station would get different margins.
    const double h = (ring.strokeWidth + 4.0) / 2;
    const Point along = c.tangentAxis * (c.width / 2 + h);
    const Point across = c.forwardAxis * (c.length / 2 + h);
    return Rect::bounding(
        {c.center + along + across, c.center + along - across, c.center - along + across, c.center - along - across});
}

Rect stationBoundingBox(const StationData& station, const std::vector<MetroLinePtr>& lines,
    const std::vector<SegmentPtr>& segments)
{
    return stationBoundingBox(station, StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain));
}

// Zero inside the rectangle. With half sides 10 and 20, the point (13, 24) is 3 and 4 outside, so
// its distance is 5.
double pointToLocalRect(Point local, double halfWidth, double halfLength)
{
    const double dx = std::max(std::abs(local.x) - halfWidth, 0.0);
    const double dy = std::max(std::abs(local.y) - halfLength, 0.0);
    return std::sqrt(dx * dx + dy * dy);
}

// Solves p1 + t * r = p3 + u * s; the segments meet when both t and u lie within 0 to 1, touching
// ends included. For (0, 0)-(10, 10) and (0, 10)-(10, 0) both are 0.5. Parallel segments count as
// not crossing, even when they overlap.
bool segsCross(Point p1, Point p2, Point p3, Point p4)
{
    const Point r = p2 - p1;
    const Point s = p4 - p3;
    const double den = cross(r, s);
    if (std::abs(den) < 1e-9)
        return false;
    const Point q = p3 - p1;
    const double t = cross(q, s) / den;
    const double u = cross(q, r) / den;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

namespace {

// An arc is measured at its sample points only, a straight segment exactly. The capsule counts as
// a plain rectangle without rounded corners.
double capsuleDistance(const BaseSegment& segment, const std::optional<ArcSpan>& span, const StationCapsule& capsule)
{
    const double hw = capsule.width / 2;
    const double hl = capsule.length / 2;
    if (segment.isArc()) {
        const ArcSamples samples = sampleArc(span, segment.start(), segment.end());
        double best = kInf;
        for (int k = 0; k < samples.count; ++k)
            best = std::min(best, pointToLocalRect(toCapsuleLocal(capsule, samples.points[k]), hw, hl));
        return best;
    }
    const Point a = toCapsuleLocal(capsule, segment.start());
    const Point b = toCapsuleLocal(capsule, segment.end());
    // A segment that passes through the rectangle with both ends outside must cross a diagonal, so
    // two tests replace four against the sides. An end lying inside gives 0 through the point
    // distances below.
    if (segsCross(a, b, {-hw, -hl}, {hw, hl}) || segsCross(a, b, {-hw, hl}, {hw, -hl}))
        return 0.0;
    double best = std::min(pointToLocalRect(a, hw, hl), pointToLocalRect(b, hw, hl));
    // For a segment that stays outside, the shortest distance starts at one of its ends or at a
    // corner of the rectangle, so the corners complete the measurement.
    for (Point corner : {Point(-hw, -hl), Point(hw, -hl), Point(hw, hl), Point(-hw, hl)})
        best = std::min(best, distToSegment(corner, a, b));
    return best;
}

} // namespace

double segmentToCapsuleDistance(const BaseSegment& segment, const StationCapsule& capsule)
{
    const ArcSegment* arc = segment.asArc();
    return capsuleDistance(segment, arc ? resolveArcGeometry(*arc) : std::nullopt, capsule);
}

// A line counts as covered when one of its segments comes within an eighth of the line's width of
// the capsule: 1.25 for width 10. The search area is widened by the largest such margin, so the
// box search cannot lose a segment that passes the exact test.
std::set<std::int64_t> stationCoveredLineIds(const StationCapsule& capsule, const StationGeometryContext& context)
{
    double reach = 0;
    const auto& lines = context.lines();
    for (const auto& line : lines)
        reach = std::max(reach, line->width / 2 * 0.25);
    // Matters for an empty list, where segments are measured with the default width.
    reach = std::max(reach, (lines.empty() ? kDefaultLineWidth : lines.front()->width) / 2 * 0.25);
    Rect area = capsuleAxisBounds(capsule);
    area = {area.left - reach, area.top - reach, area.right + reach, area.bottom + reach};

    auto& candidates = scratchIndices();
    context.candidatesIn(area, candidates);
    std::set<std::int64_t> covered;
    const auto& segments = context.segments();
    for (int i : candidates) {
        const BaseSegment& segment = *segments[static_cast<std::size_t>(i)];
        // One segment is enough to cover a line, so its remaining segments skip the distance work.
        if (covered.count(segment.lineId()))
            continue;
        if (capsuleDistance(segment, context.arcSpan(i), capsule) <= context.segmentLineWidth(i) / 2 * 0.25)
            covered.insert(segment.lineId());
    }
    return covered;
}

std::set<std::int64_t> stationCoveredLineIds(const StationCapsule& capsule, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines)
{
    return stationCoveredLineIds(capsule, StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain));
}

// The half extents build on the diameter d given by the caller, which need not be the ring size
// the capsule was made with. The centre is returned as an offset from the station's position.
std::optional<StationBlobGeom> stationStretchGeomFromCapsule(const StationData& station,
    const StationCapsule& capsule, double d)
{
    if (!station.isStretched())
        return std::nullopt;
    return StationBlobGeom{capsule.center - station.position,
        (station.stretchTanForward + d + station.stretchTanBackward) / 2,
        (d + station.stretchForward + station.stretchBackward) / 2, capsule.tangentAxis, capsule.forwardAxis};
}

std::optional<StationBlobGeom> stationStretchGeom(const StationData& station, const StationGeometryContext& context,
    double stationSize)
{
    // Checked before the capsule is made, so an unstretched station costs no angle search.
    if (!station.isStretched())
        return std::nullopt;
    return stationStretchGeomFromCapsule(station, stationCapsule(station, context), stationSize);
}

std::optional<StationBlobGeom> stationStretchGeom(const StationData& station, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, double stationSize)
{
    return stationStretchGeom(station, StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain),
        stationSize);
}

// ---- Stretch stops, tiles and handles ----

std::optional<double> segmentBesideBlob(const BaseSegment& segment, const StationCapsule& capsule, Point runningAxis,
    Point normal, double extent)
{
    const ArcSegment* arc = segment.asArc();
    return besideBlob(segment, arc ? resolveArcGeometry(*arc) : std::nullopt, capsule, runningAxis, normal, extent);
}

std::vector<double> stationStretchStops(const StationData& station, const StationCapsule& capsule,
    const StationGeometryContext& context, bool tangential, bool forward)
{
    const SideFrame side = sideFrame(station, capsule, tangential, forward);
    auto& candidates = scratchIndices();
    // A matching point lies at most kStretchReach out along the normal and at most the extent
    // along the side. A square reaching the sum of both, 100 for an extent of 20, therefore holds
    // them all.
    context.candidatesIn(around(capsule.position, kStretchReach + std::abs(side.extent)), candidates);
    std::vector<std::pair<double, double>> beside; // (distance out, line width)
    const auto& segments = context.segments();
    for (int i : candidates) {
        if (auto s = besideBlob(*segments[static_cast<std::size_t>(i)], context.arcSpan(i), capsule, side.running,
                side.normal, side.extent))
            beside.emplace_back(*s, context.segmentLineWidth(i));
    }
    return stopsBeside(station, capsule, beside);
}

std::vector<double> stationStretchStops(const StationData& station, const StationCapsule& capsule,
    const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines, bool tangential, bool forward)
{
    return stationStretchStops(station, capsule,
        StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain), tangential, forward);
}

StretchUsableSides stationStretchUsableSides(const StationData& station, const StationCapsule& capsule,
    const StationGeometryContext& context)
{
    // The sides look at the same segments near the station, by the side's extent (one area for a station that
    // is not stretched, two at most): each area is searched and each segment's nearest point found once.
    struct Near {
        double extent = 0;
        std::vector<int> candidates;
        std::vector<std::optional<NearestOn>> nearest;
    };
    // Two entries are enough: the forward pair of sides has the capsule's width as extent, and the
    // tangential pair its length.
    Near found[2];
    int foundCount = 0;
    const auto& segments = context.segments();
    auto nearFor = [&](double extent) -> const Near& {
        for (int k = 0; k < foundCount; ++k) {
            // Exact comparison works because extents are copied unchanged from the capsule. A
            // station with equal width and length searches only once.
            if (found[k].extent == extent)
                return found[k];
        }
        Near& n = found[foundCount++];
        n.extent = extent;
        context.candidatesIn(around(capsule.position, kStretchReach + std::abs(extent)), n.candidates);
        n.nearest.reserve(n.candidates.size());
        for (int i : n.candidates)
            n.nearest.push_back(nearestOn(*segments[static_cast<std::size_t>(i)], context.arcSpan(i), capsule.position));
        return n;
    };
    std::vector<std::pair<double, double>> beside;
    auto usable = [&](bool tangential, bool forward) {
        const SideFrame side = sideFrame(station, capsule, tangential, forward);
        // A side that is already stretched counts as usable even with no line beside it, and it
        // needs no search.
        if (side.stored > kStationStretchThreshold)
            return true;
        const Near& near = nearFor(side.extent);
        beside.clear();
        for (std::size_t k = 0; k < near.candidates.size(); ++k) {
            if (!near.nearest[k])
                continue;
            if (auto s = besideNearest(*near.nearest[k], capsule.position, side.running, side.normal, side.extent))
                beside.emplace_back(*s, context.segmentLineWidth(static_cast<std::size_t>(near.candidates[k])));
        }
        // Runs the same walk as stationStretchStops, so a side reported usable for its lines has
        // at least one stop there.
        return !stopsBeside(station, capsule, beside).empty();
    };
    // Forward, backward, tangential forward, tangential backward; the order has to match the
    // fields of StretchUsableSides.
    return {usable(false, true), usable(false, false), usable(true, true), usable(true, false)};
}

StretchUsableSides stationStretchUsableSides(const StationData& station, const StationCapsule& capsule,
    const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines)
{
    return stationStretchUsableSides(station, capsule,
        StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain));
}

// Gives each stretched side one tile for every line it reaches, leaving out the lines the station
// excludes. Tiles come side by side in the loop's order, and within a side in the order their
// lines first appear among the segments.
std::vector<StretchTile> stationStretchTilePositions(const StationData& station, const StationCapsule& capsule,
    const StationGeometryContext& context)
{
    std::vector<StretchTile> tiles;
    const double half = capsule.ringSize / 2;
    const auto& segments = context.segments();
    std::vector<int> candidates;
    for (const auto& [tangential, forward] : {std::pair{false, true}, {false, false}, {true, true}, {true, false}}) {
        const SideFrame side = sideFrame(station, capsule, tangential, forward);
        if (side.stored <= kStationStretchThreshold)
            continue;
        candidates.clear();
        context.candidatesIn(around(capsule.position, kStretchReach + std::abs(side.extent)), candidates);
        std::vector<std::pair<std::int64_t, double>> nearest; // line id -> distance, in first-seen order
        for (int i : candidates) {
            const BaseSegment& segment = *segments[static_cast<std::size_t>(i)];
            const auto& excluded = station.excludedLineIds;
            if (std::find(excluded.begin(), excluded.end(), segment.lineId()) != excluded.end())
                continue;
            // With a ring of 20 and a stretch of 25 the limit is 25 + 10 + 0.5 = 35.5. A line of
            // width 10 at 30 ends at 35 and gets a tile, while one at 31 ends at 36 and does not.
            const auto s = besideBlob(segment, context.arcSpan(i), capsule, side.running, side.normal, side.extent);
            // Lines under the ring itself and lines beyond the stretched side get no tile.
            if (!s || *s <= half || *s + context.segmentLineWidth(i) / 2 > side.stored + half + 0.5)
                continue;
            // A line can run beside the side with several segments; only the nearest distance is
            // kept, so it gets one tile per side.
            auto it = std::find_if(nearest.begin(), nearest.end(),
                [&](const auto& entry) { return entry.first == segment.lineId(); });
            if (it == nearest.end())
                nearest.emplace_back(segment.lineId(), *s);
            else if (*s < it->second)
                it->second = *s;
        }
        // Tiles sit on the normal through the station's position, so those of one side form a
        // straight row even where the lines' nearest points lie off it.
        for (const auto& [lineId, s] : nearest)
            tiles.push_back({lineId, capsule.position + side.normal * s});
    }
    return tiles;
}

std::vector<StretchTile> stationStretchTilePositions(const StationData& station, const StationCapsule& capsule,
    const std::vector<SegmentPtr>& segments, const std::vector<MetroLinePtr>& lines)
{
    return stationStretchTilePositions(station, capsule,
        StationGeometryContext(segments, lines, StationGeometryContext::Mode::plain));
}

// Measured from the position, not the shifted centre, so only the stretch of this side moves the
// handle. Ring 20, amount 25 and gap 6 put it 10 + 25 + 6 = 41 out.
Point stationStretchHandlePos(const StationCapsule& capsule, bool tangential, double amount, bool forward, double gap)
{
    Point axis = tangential ? capsule.tangentAxis : capsule.forwardAxis;
    if (!forward)
        axis = -axis;
    return capsule.position + axis * (capsule.ringSize / 2 + amount + gap);
}

// The farthest a handle can lie from the station when placed at its stored stretch. It takes the
// largest of the four stretches and needs no angle, so it holds for any rotation without a segment
// search; the 0 covers an unstretched station.
double stationStretchHandleReach(const StationData& station, const std::vector<MetroLinePtr>& lines, double gap)
{
    return getStationRingGeometry(station, lines).ringSize / 2 + gap
        + std::max({0.0, station.stretchForward, station.stretchBackward, station.stretchTanForward,
                    station.stretchTanBackward});
}

} // namespace vel
