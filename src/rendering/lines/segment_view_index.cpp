/*
 * Answers which segments and stations may touch an area of the map without testing the whole list.
 * A caller gets an index through segmentViewIndexFor or stationViewIndexFor, which picks one of
 * four kept entries by the list's address and runs follow on it, so the grid matches the list
 * before candidatesIn is asked. Segments stand in the grid under slots, which a query maps back to
 * list positions; stations stand under their positions directly. Queries write to a scratch vector
 * inside the index, so one mutex covers the queries of both kinds.
 */
#include "rendering/lines/segment_view_index.h"

#include "rendering/painter_environment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>

namespace vel {

namespace {


void include(Rect& r, const Point& p)
{
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x);
    r.bottom = std::max(r.bottom, p.y);
}

// The bounds of the arc of the circle from the start angle over the sweep (radians, either sign): its ends
// and every quarter point of the circle it passes.
void includeArc(Rect& r, Point center, double radius, double start, double sweep)
{
    // Written as a negated comparison so that a NaN sweep also takes the whole circle, as a sweep
    // of a full turn or more does.
    if (!(std::abs(sweep) < 2 * std::numbers::pi)) {
        include(r, center - Point(radius, radius));
        include(r, center + Point(radius, radius));
        return;
    }
    // A negative sweep is turned round so that the angles rise: a start of 1 with a sweep of -3
    // runs from -2 to 1.
    const double from = sweep >= 0 ? start : start + sweep;
    const double to = from + std::abs(sweep);
    include(r, center + Point(std::cos(from), std::sin(from)) * radius);
    include(r, center + Point(std::cos(to), std::sin(to)) * radius);
    const double quarter = std::numbers::pi / 2;
    // A circle is widest at multiples of a quarter turn. For an arc from -2 to 1, k starts at
    // ceil(-1.27) = -1 and ends at 0, which adds the top (-pi/2) and the rightmost point (0).
    for (double k = std::ceil(from / quarter); k * quarter <= to; k += 1) {
        const double a = k * quarter;
        include(r, center + Point(std::cos(a), std::sin(a)) * radius);
    }
}

std::mutex& queryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Rises with each use, so the smallest number among the entries marks the one left alone longest.
std::int64_t nowSerial()
{
    static std::int64_t serial = 0;
    return ++serial;
}

template <class Index, class List>
struct Followed {
    const List* list = nullptr;
    std::int64_t used = 0;
    Index index;
};

template <class Index, class List>
using FollowedLists = std::array<std::unique_ptr<Followed<Index, List>>, 4>;

template <class Index, class List>
FollowedLists<Index, List>& followedLists(const char* name)
{
    // Runs once for each pair of template arguments, so the name of the first call is the one
    // registered. The array is never freed, which keeps the pointer in the reset callback valid.
    static auto* lists = [name] {
        auto* created = new FollowedLists<Index, List>();
        registerPainterStateReset(name, [created]() {
            for (auto& f : *created)
                f.reset();
        });
        return created;
    }();
    return *lists;
}

// The index following the list: its own place, else a free one, else the one used longest ago.
template <class Index, class List>
const Index& followedIndexFor(const List& list, const char* name)
{
    auto& lists = followedLists<Index, List>(name);
    Followed<Index, List>* pick = nullptr;
    for (auto& f : lists) {
        if (f && f->list == &list) {
            pick = f.get();
            break;
        }
    }
    if (!pick) {
        // With all four places taken, a fifth list takes over the entry with the smallest serial.
        // A reference handed out earlier for that entry then describes the new list, so callers
        // should not hold on to it.
        std::unique_ptr<Followed<Index, List>>* oldest = nullptr;
        for (auto& f : lists) {
            if (!f) {
                oldest = &f;
                break;
            }
            if (!oldest || f->used < (*oldest)->used)
                oldest = &f;
        }
        if (!*oldest)
            *oldest = std::make_unique<Followed<Index, List>>();
        pick = oldest->get();
        pick->list = &list;
    }
    pick->used = nowSerial();
    // Needed even when the address matched, since the list behind the same address may have
    // changed since the last call.
    pick->index.follow(list);
    return pick->index;
}

} // namespace

Rect segmentDrawnBounds(const BaseSegment& segment)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Inside out on purpose: the first point included sets all four sides.
    Rect r(inf, inf, -inf, -inf);
    include(r, segment.start());
    include(r, segment.end());
    if (const ArcSegment* arc = segment.asArc()) {
        if (const std::optional<ArcGeometry> g = arc->resolveGeometry()) {
            include(r, g->start);
            include(r, g->end);
            // The small arc from start to end: within the chord's box grown by its sagitta.
            const double half = distanceBetween(g->start, g->end) / 2;
            // With a radius of 5 and a chord of 8, half is 4 and the sagitta is 5 - 3 = 2, so the
            // chord's box grows by 2 on each side. The max keeps the root real when half exceeds
            // the radius.
            const double sagitta = g->radius - std::sqrt(std::max(0.0, g->radius * g->radius - half * half));
            const double grow = std::isfinite(sagitta) ? sagitta : g->radius;
            Rect chord = Rect::bounding({g->start, g->end});
            include(r, chord.topLeft() - Point(grow, grow));
            include(r, chord.bottomRight() + Point(grow, grow));
        }
    } else if (const BiarcSegment* biarc = segment.asBiarc()) {
        if (const std::optional<BiarcGeometry> g = biarc->resolveGeometry()) {
            includeArc(r, g->center0, g->radius0, g->startAngle0, g->span0);
            includeArc(r, g->center1, g->radius1, g->startAngle1, g->span1);
        }
    }
    return r;
}

void SegmentViewIndex::follow(const std::vector<SegmentPtr>& segments)
{
    // Reads the record through slots_, so it may run only once the slot has its place in the new
    // list. A null record or bounds that are not finite give a box of NaN.
    auto boxOf = [&](std::uint32_t slot) {
        const SegmentPtr& s = slots_.records()[slots_.positionOf(slot)];
        const Rect r = s ? segmentDrawnBounds(*s) : Rect();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        return r.isFinite() ? snap::Box{r.left, r.top, r.right, r.bottom} : snap::Box{nan, nan, nan, nan};
    };
    const RecordListChange change = slots_.changeTo(segments);
    if (change.empty() && slots_.size() == segments.size())
        return;
    // Small changes are patched slot by slot, larger ones rebuild the grid. For 100 segments the
    // limit is 100 / 2 + 16 = 66 removed and added records together.
    if (!slots_.empty() && change.removed.size() + change.added.size() <= segments.size() / 2 + 16) {
        slots_.apply(segments, change, [&](std::uint32_t slot) { grid_.remove(slot); },
            [&](std::uint32_t slot) { grid_.insert(slot, boxOf(slot)); });
    } else {
        std::vector<snap::Box> boxes(segments.size());
        slots_.assign(segments, [&](std::uint32_t slot) { boxes[slot] = boxOf(slot); });
        grid_.build(boxes);
    }
    // Counts and groups are made anew from the records after either path, so they match the grid's
    // list.
    counts_.clear();
    for (const SegmentPtr& s : slots_.records()) {
        if (s)
            ++counts_[{s->lineId(), s->zIndex()}];
    }
    groups_ = groupSegmentsByLineZ(slots_.records(), nullptr);
}

void SegmentViewIndex::candidatesIn(const Rect& area, std::vector<int>& out) const
{
    // The caller's vector may already hold positions; just the part appended here is sorted.
    const std::size_t first = out.size();
    if (!area.isFinite()) {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            out.push_back(static_cast<int>(i));
        return;
    }
    {
        // The grid marks what a query found in place: tiles composed side by side take turns.
        const std::lock_guard lock(queryMutex());
        grid_.query(snap::Box{area.left, area.top, area.right, area.bottom}, found_);
        for (const std::uint32_t slot : found_)
            out.push_back(static_cast<int>(slots_.positionOf(slot)));
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

std::size_t SegmentViewIndex::countAt(const LineZKey& key) const
{
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second;
}

const SegmentViewIndex& segmentViewIndexFor(const std::vector<SegmentPtr>& segments)
{
    return followedIndexFor<SegmentViewIndex>(segments, "segmentViewIndices");
}

void StationViewIndex::follow(const std::vector<StationDataPtr>& stations)
{
    // Compares record pointers, not contents, so a station edited in place would go unnoticed; a
    // change has to arrive as a new record.
    if (records_.size() == stations.size()
        && std::equal(records_.begin(), records_.end(), stations.begin(),
            [](const StationDataPtr& a, const StationDataPtr& b) { return a.get() == b.get(); }))
        return;
    records_ = stations;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<snap::Box> boxes(stations.size(), snap::Box{nan, nan, nan, nan});
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const StationData* st = stations[i].get();
        if (!st)
            continue;
        // The sum of all four stretches bounds the reach in each direction: stretches of 10, -5, 0
        // and 2 give 17 on every side.
        const double reach = std::abs(st->stretchForward) + std::abs(st->stretchBackward)
            + std::abs(st->stretchTanForward) + std::abs(st->stretchTanBackward);
        const Point p = st->position;
        const Rect r(p.x - reach, p.y - reach, p.x + reach, p.y + reach);
        if (r.isFinite())
            boxes[i] = snap::Box{r.left, r.top, r.right, r.bottom};
    }
    grid_.build(boxes);
}

void StationViewIndex::candidatesIn(const Rect& area, std::vector<int>& out) const
{
    const std::size_t first = out.size();
    if (!area.isFinite()) {
        for (std::size_t i = 0; i < records_.size(); ++i)
            out.push_back(static_cast<int>(i));
        return;
    }
    {
        const std::lock_guard lock(queryMutex());
        grid_.query(snap::Box{area.left, area.top, area.right, area.bottom}, found_);
        for (const std::uint32_t item : found_)
            out.push_back(static_cast<int>(item));
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

const StationViewIndex& stationViewIndexFor(const std::vector<StationDataPtr>& stations)
{
    return followedIndexFor<StationViewIndex>(stations, "stationViewIndices");
}

} // namespace vel
