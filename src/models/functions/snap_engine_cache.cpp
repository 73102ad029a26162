/*
 * Keeps a segment list laid out in slots with a spatial index, and answers cursor snaps from the
 * slots near the cursor instead of walking the whole list. A snap first checks whether the list it
 * was given is the one already laid out, and lays it out or patches it if not. It then marks
 * excluded slots, gathers candidate points family by family, picks a winner and pushes that winner
 * clear of nearby tracks. The last inputs and result are kept, so a repeated call returns at once.
 * Results keep list order, because ties and the thinning of crossings depend on it.
 */
#include "models/functions/snap_engine_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace vel {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Culling must never drop what the exact tests would keep: every radius gets a little slack.
double slack(double radius) { return radius * (1.0 + 1e-9) + 1e-9; }

// The margin grows with the coordinates, since rounding errors do too: around 1e9 it is 0.001 +
// 0.001 = 0.002.
double boxEpsilon(const snap::Box& b)
{
    const double magnitude = std::max({std::abs(b.minX), std::abs(b.minY), std::abs(b.maxX), std::abs(b.maxY)});
    return 1e-3 + magnitude * 1e-12;
}

// Non-finite input gives an all-NaN box, which boxesMeet treats as meeting everything, so such a
// piece goes on to the exact tests instead of being culled.
snap::Box finishBox(snap::Box b, bool finiteInputs, double extra)
{
    if (!finiteInputs)
        return {kNaN, kNaN, kNaN, kNaN};
    return b.inflated(extra + boxEpsilon(b));
}

// Bounds a straight piece by its ends, and an arc by its ends plus those axis extremes (0, 90, 180
// and 270 degrees) that its sweep passes. The ends alone would miss the bulge of the arc.
snap::Box pieceBox(const snap::IxPrimitive& piece)
{
    snap::Box b = snap::Box::empty();
    if (!piece.isArc) {
        b.include(piece.a);
        b.include(piece.b);
        return finishBox(b, piece.a.isFinite() && piece.b.isFinite(), 1e-6 * (piece.b - piece.a).distance());
    }
    const bool finite = piece.center.isFinite() && std::isfinite(piece.radius) && std::isfinite(piece.startAngle)
        && std::isfinite(piece.sweep);
    if (!finite)
        return finishBox(b, false, 0.0);
    auto at = [&](double theta) { return piece.center + Point(std::cos(theta), std::sin(theta)) * piece.radius; };
    // A negative sweep runs backwards, so the lower of the two end angles serves as the start and
    // the span is taken as positive.
    const double lo = std::min(piece.startAngle, piece.startAngle + piece.sweep);
    const double span = std::abs(piece.sweep);
    b.include(at(piece.startAngle));
    b.include(at(piece.startAngle + piece.sweep));
    constexpr double twoPi = 2.0 * std::numbers::pi;
    for (int k = 0; k < 4; ++k) {
        const double axis = k * std::numbers::pi / 2.0;
        // The angle from the arc's low end forward to the axis, brought into 0 to 2pi. With lo =
        // 6.0 and axis 0, fmod gives -6.0, which becomes about 0.283; a span of 0.5 passes it, so
        // the point at angle 0 is included.
        double delta = std::fmod(axis - lo, twoPi);
        if (delta < 0.0)
            delta += twoPi;
        // The tolerance also accepts an axis just outside either end. An extra point can only
        // enlarge the box, while a missed one could cull a real crossing.
        if (span >= twoPi - 1e-3 || delta <= span + 1e-3 || delta >= twoPi - 1e-3)
            b.include(at(axis));
    }
    return finishBox(b, true, 1e-5 * std::abs(piece.radius));
}

bool boxesMeet(const snap::Box& a, const snap::Box& b) { return !a.isFinite() || !b.isFinite() || a.intersects(b); }

bool touches(const SnapSegment& s, const Point& p)
{
    return distanceBetween(s.start, p) < 0.01 || distanceBetween(s.end, p) < 0.01;
}

// The largest quantization step of a segment: bounds how far a stepped target's reach can extend.
double largestStep(const SnapSegment& s)
{
    double step = 0.0;
    auto consider = [&](double length) {
        // A length of 47 gives 5 steps of 9.4, and a length of 14 gives 1 step of 14. A NaN length
        // fails the comparison below and leaves the step unchanged.
        const double v = length / snap::stepCount(length);
        if (v > step)
            step = v;
    };
    consider((s.end - s.start).distance());
    if (s.arc)
        consider(s.arc->radius * std::abs(s.arc->sweep));
    if (s.biarc)
        for (const ArcSpan& half : *s.biarc)
            consider(half.radius * std::abs(half.sweep));
    return step;
}

} // namespace

// Clearing byRecords_ as well makes the next record snap lay out the whole list rather than patch
// the old one.
void SnapEngine::invalidate()
{
    prepared_ = false;
    byRecords_ = false;
    lastKey_.reset();
}

// The list is recognised by revision, address and size, and its contents are not compared. A
// caller that edits segments in place must therefore pass a new revision.
bool SnapEngine::isPrepared(std::uint64_t revision, const void* data, std::size_t size) const
{
    return prepared_ && revision == revision_ && data == sourceData_ && size == sourceSize_;
}

// Stores a segment with its pieces and boxes, and returns the box to put in the index. That box is
// wider than entry.box by the slot's margin, so a query around the cursor also finds segments
// whose stepped targets are in reach although their geometry is slightly too far away.
snap::Box SnapEngine::fill(std::uint32_t slot, SnapSegment segment)
{
    if (slot >= slots_.size())
        slots_.resize(slot + 1);
    Slot& entry = slots_[slot];
    entry.present = true;
    entry.segment = std::move(segment);
    // The argument has been moved from, so from here on the stored copy is read.
    const SnapSegment& s = entry.segment;
    const std::vector<snap::IxPrimitive> pieces = snap::segmentPrimitives(s);
    entry.pieceCount = std::min(pieces.size(), entry.pieces.size());
    snap::Box box = snap::Box::empty();
    // Finiteness is tracked apart from the union, so that one unusable piece makes the whole box
    // NaN.
    bool finite = s.start.isFinite() && s.end.isFinite();
    box.include(s.start);
    box.include(s.end);
    for (std::size_t k = 0; k < entry.pieceCount; ++k) {
        entry.pieces[k] = pieces[k];
        entry.pieceBoxes[k] = pieceBox(pieces[k]);
        finite = finite && entry.pieceBoxes[k].isFinite();
        box.include(entry.pieceBoxes[k]);
    }
    entry.box = finishBox(box, finite, 0.0);
    // Half a step plus a little. A straight run of 47 has steps of 9.4 and gets a margin of about
    // 4.71.
    entry.margin = 0.501 * largestStep(s);
    // Before the first exclusion there is no id table, and markExcluded will list the slots in one
    // pass.
    if (byIdMade_)
        listById(slot);
    return std::isfinite(entry.margin) ? entry.box.inflated(entry.margin) : snap::Box{kNaN, kNaN, kNaN, kNaN};
}

// Puts the slot at the head of the chain of slots sharing its id. Slots 3, 7 and 9 with one id,
// listed in that order, give the chain 9, 7, 3.
void SnapEngine::listById(std::uint32_t slot)
{
    Slot& entry = slots_[slot];
    const auto [it, first] = byId_.try_emplace(std::string_view(entry.segment.id), slot);
    entry.nextWithId = first ? kNoSlot : std::exchange(it->second, slot);
    if (!first) {
        // The key must view a present slot's id: make it this one's.
        byId_.erase(it);
        byId_.emplace(std::string_view(entry.segment.id), slot);
    }
}

// Takes the slot out of its id chain. The lookup reads the id from the slot itself, so this must
// run before the slot is reset.
void SnapEngine::unlistById(std::uint32_t slot)
{
    const Slot& entry = slots_[slot];
    const auto it = byId_.find(std::string_view(entry.segment.id));
    if (it == byId_.end())
        return;
    if (it->second == slot) {
        // The head goes: the next of the chain (if any) takes the key, viewing its own id.
        const std::uint32_t next = entry.nextWithId;
        // The old entry has to go first: the next slot has an equal id, so emplace would be
        // refused while that key is still in the table.
        byId_.erase(it);
        if (next != kNoSlot)
            byId_.emplace(std::string_view(slots_[next].segment.id), next);
        return;
    }
    // For a slot further down, find its predecessor and link past it: removing 7 from 9, 7, 3
    // leaves 9, 3.
    for (std::uint32_t k = it->second; k != kNoSlot; k = slots_[k].nextWithId) {
        if (slots_[k].nextWithId == slot) {
            slots_[k].nextWithId = entry.nextWithId;
            return;
        }
    }
}

// Empties one slot. The index entry and the id chain are undone before the reset, because
// unlistById still needs the slot's id and link. A slot that held a null record has neither, and
// returns early.
void SnapEngine::drop(std::uint32_t slot)
{
    Slot& entry = slots_[slot];
    if (!entry.present)
        return;
    index_.remove(slot);
    if (byIdMade_)
        unlistById(slot);
    entry = Slot{};
}

// Dropping the id table along with the slots also keeps the following fill calls from listing ids
// one at a time.
void SnapEngine::clearSlots(std::size_t count)
{
    slots_.clear();
    slots_.resize(count);
    byId_.clear();
    byIdMade_ = false;
}

// Last step of both ways of laying out a list. The remembered result belongs to the former list,
// so its key is dropped here.
void SnapEngine::setPrepared(std::uint64_t revision, const LineWidths& lines)
{
    prepared_ = true;
    revision_ = revision;
    lastKey_.reset();
    widths_ = lines;
    maxWidth_ = lines.maxWidth();
    // The marks only need to grow: clearExcluded sets them back to 0 after each snap, so old
    // entries can stay.
    if (excluded_.size() < slots_.size())
        excluded_.resize(slots_.size(), 0);
}

// Lays out a plain segment list, with slot i holding segment i. There is no patching here; a new
// revision rebuilds everything.
void SnapEngine::prepare(std::uint64_t revision, const std::vector<SnapSegment>& segments, const LineWidths& lines)
{
    byRecords_ = false;
    lastFull_ = true;
    records_.assign({}, [](std::uint32_t) {});
    clearSlots(segments.size());
    std::vector<snap::Box> indexed(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i)
        indexed[i] = fill(static_cast<std::uint32_t>(i), segments[i]);
    index_.build(indexed);
    setPrepared(revision, lines);
}

// Brings the slots in line with a list of shared records, touching just the changed ones when they
// are few. Unlike in prepare, a slot number need not equal the list position after a patch.
void SnapEngine::follow(std::uint64_t revision, const std::vector<SegmentPtr>& segments, const LineWidths& lines)
{
    const RecordListChange change = byRecords_ ? records_.changeTo(segments) : RecordListChange{};
    // Replacing most of the list costs less laid out at once.
    lastFull_ = !byRecords_ || change.removed.size() + change.added.size() > segments.size() / 2 + 16;
    // With 1000 segments, more than 516 removals and additions together cause a full layout; with
    // 10 segments it takes more than 21.
    if (lastFull_) {
        byRecords_ = true;
        clearSlots(segments.size());
        std::vector<snap::Box> indexed(segments.size(), snap::Box{kNaN, kNaN, kNaN, kNaN});
        records_.assign(segments, [&](std::uint32_t slot) {
            if (const SegmentPtr& record = segments[slot])
                indexed[slot] = fill(slot, SnapSegment::from(*record));
        });
        index_.build(indexed);
        // Null records have no geometry and no place in the index.
        for (std::uint32_t slot = 0; slot < segments.size(); ++slot)
            if (!slots_[slot].present)
                index_.remove(slot);
    } else {
        records_.apply(segments, change, [&](std::uint32_t slot) { drop(slot); },
            [&](std::uint32_t slot) {
                // The slot is not an index into the list, so the record's position has to be
                // looked up.
                const SegmentPtr& record = segments[records_.positionOf(slot)];
                if (record)
                    index_.insert(slot, fill(slot, SnapSegment::from(*record)));
                else if (slot >= slots_.size())
                    slots_.resize(slot + 1);
            });
    }
    setPrepared(revision, lines);
}

// Marks the slots of the excluded ids for the duration of one snap. The id table is built at the
// first exclusion, and fill and drop keep it up to date until the slots are cleared.
void SnapEngine::markExcluded(const SnapOptions& options)
{
    if (options.excludeSegmentIds.empty())
        return;
    if (!byIdMade_) {
        byIdMade_ = true;
        byId_.reserve(slots_.size());
        for (std::uint32_t slot = 0; slot < slots_.size(); ++slot)
            if (slots_[slot].present)
                listById(slot);
    }
    for (const std::string& id : options.excludeSegmentIds) {
        const auto it = byId_.find(std::string_view(id));
        if (it == byId_.end())
            continue;
        // Several segments may share an id, so the whole chain is marked. An id given twice just
        // enters its slots twice in the list, which does no harm when they are cleared.
        for (std::uint32_t i = it->second; i != kNoSlot; i = slots_[i].nextWithId) {
            excluded_[i] = 1;
            excludedList_.push_back(i);
        }
    }
}

// Resets only the slots that were marked, so the cost follows the number of exclusions and not the
// size of the list.
void SnapEngine::clearExcluded()
{
    for (const std::uint32_t i : excludedList_)
        excluded_[i] = 0;
    excludedList_.clear();
}

// Finds the slots, less the excluded ones, whose indexed boxes lie around the centre. The search
// area is a square, so callers still have to test exact distances. The returned reference is the
// caller's own buffer and changes with the next query into it.
const std::vector<std::uint32_t>& SnapEngine::near(const Point& center, double radius, std::vector<std::uint32_t>& out) const
{
    index_.query(snap::Box::around(center, radius), out);
    if (!excludedList_.empty())
        out.erase(std::remove_if(out.begin(), out.end(), [&](std::uint32_t i) { return excluded_[i] != 0; }), out.end());
    // Candidates come in list order, as the plain engine makes them.
    std::sort(out.begin(), out.end(), [&](std::uint32_t a, std::uint32_t b) { return positionOf(a) < positionOf(b); });
    return out;
}

// Collects the segments around several boxes, in list order and without regard to exclusions. The
// pointers lead into the slots, so they must not be kept past the next change of the list.
void SnapEngine::segmentsNear(const std::vector<snap::Box>& boxes, std::vector<const SnapSegment*>& out) const
{
    out.clear();
    if (!prepared_)
        return;
    std::vector<std::uint32_t> found;
    std::vector<std::uint32_t> one;
    for (const snap::Box& box : boxes) {
        index_.query(box, one);
        found.insert(found.end(), one.begin(), one.end());
    }
    // A segment found through two boxes is in the list twice. Sorting puts the copies side by
    // side, which unique needs in order to remove them.
    std::sort(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) { return positionOf(a) < positionOf(b); });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::uint32_t i : found)
        if (slots_[i].present)
            out.push_back(&slots_[i].segment);
}

// Tells whether a point lies within 2 units of a segment that is not excluded. It overwrites
// scratch_, so callers looping over nearby slots must hold them in another buffer.
bool SnapEngine::pointOnAnySegment(const Point& p) const
{
    for (const std::uint32_t i : near(p, slack(2.0), scratch_))
        if (distanceBetween(p, snap::closestPointOnSegment(p, slots_[i].segment)) < 2.0)
            return true;
    return false;
}

FloorViolation SnapEngine::worstViolation(const Point& p, const std::optional<Point>& lineStart,
    double activeWidth, const SnapV2Values& s) const
{
    // The search uses the widest line, as the widths of the neighbours are not known yet. With a
    // widest line of 12 and an active one of 8, it searches with h = 10, while a neighbour of
    // width 4 is then measured with h = 6.
    const double reach = snap::floorDistance((maxWidth_ + activeWidth) / 2.0, s);
    FloorViolation worst;
    for (const std::uint32_t i : near(p, slack(reach), scratch_)) {
        const SnapSegment& segment = slots_[i].segment;
        // Segments that meet the line start are left out, since a line leaving that point cannot
        // keep clear of them.
        if (lineStart && touches(segment, *lineStart))
            continue;
        const double h = (widths_.widthOf(segment.lineId) + activeWidth) / 2.0;
        const auto v = snap::floorViolationOf(p, segment, snap::floorDistance(h, s));
        // On equal violations the earlier segment in the list stays, which keeps the push the same
        // from call to call.
        if (v.violation > worst.violation)
            worst = v;
    }
    return worst;
}

// Crossings are thinned in list order: one is dropped when an earlier accepted one lies within 0.5. Whether
// a crossing near the cursor survives depends only on the crossings chained to it by such links, so the
// crossings are gathered in a growing square until every chain through a reachable crossing lies inside.
template <typename Gather>
std::vector<SnapEngine::RawCrossing> SnapEngine::acceptedCrossings(const Point& cursor, double reach, Gather gather) const
{
    std::vector<RawCrossing> raw;
    std::vector<char> member;
    std::vector<std::size_t> queue;
    // The extra unit leaves room for links of up to 0.5 beyond the reach, so the first round is
    // often enough.
    double radius = reach + 1.0;
    for (int round = 0;; ++round) {
        raw.clear();
        const bool everything = gather(radius, raw);
        member.assign(raw.size(), 0);
        queue.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (distanceBetween(cursor, raw[i].position) <= slack(reach)) {
                member[i] = 1;
                queue.push_back(i);
            }
        }
        // Spreads from the reachable crossings to those linked to them, directly or through
        // others. The queue grows during the loop, so it is walked by index.
        for (std::size_t q = 0; q < queue.size(); ++q) {
            const Point p = raw[queue[q]].position;
            for (std::size_t j = 0; j < raw.size(); ++j) {
                if (!member[j] && distanceBetween(p, raw[j].position) < 0.5) {
                    member[j] = 1;
                    queue.push_back(j);
                }
            }
        }
        // A crossing this close to the cursor has all its possible link partners inside the
        // square. With a reach of 16 the radius starts at 17 and inner is about 16.5; a chained
        // crossing at 16.7 could have an ungathered partner, so the next round uses 34.
        const double inner = radius - 0.5 - 1e-9 * radius;
        const bool complete = everything || std::all_of(queue.begin(), queue.end(), [&](std::size_t i) {
            return distanceBetween(cursor, raw[i].position) <= inner;
        });
        if (complete || round >= 64)
            break;
        radius *= 2.0;
    }
    std::vector<RawCrossing> cluster;
    for (const std::size_t i : queue)
        cluster.push_back(raw[i]);
    // The queue holds crossings in the order the search found them. Thinning depends on list
    // order, so that is restored first.
    std::sort(cluster.begin(), cluster.end(), [](const RawCrossing& a, const RawCrossing& b) {
        return std::tie(a.order0, a.order1, a.order2) < std::tie(b.order0, b.order1, b.order2);
    });
    std::vector<RawCrossing> accepted;
    for (const RawCrossing& c : cluster) {
        // Only accepted crossings count. For crossings at 0, 0.4 and 0.8 on a line, in that order,
        // the second is dropped and the third stays, being 0.8 from the first.
        if (std::none_of(accepted.begin(), accepted.end(),
                [&](const RawCrossing& a) { return distanceBetween(c.position, a.position) < 0.5; }))
            accepted.push_back(c);
    }
    return accepted;
}

// Offers the crossings between tracks near the cursor. Thinning comes before the reach test,
// because a crossing just out of reach may still displace a later one within reach.
void SnapEngine::appendCrossings(const Point& cursor, double zoom, std::vector<SnapPoint>& out) const
{
    const double z = snap::effectiveZoom(zoom);
    std::vector<std::uint32_t> segs;
    struct Piece {
        std::uint64_t order;
        const snap::IxPrimitive* piece;
        const snap::Box* box;
    };
    std::vector<Piece> pieces;
    auto gather = [&](double radius, std::vector<RawCrossing>& raw) {
        const snap::Box square = snap::Box::around(cursor, radius);
        near(cursor, radius, segs);
        pieces.clear();
        for (const std::uint32_t s : segs)
            for (std::size_t k = 0; k < slots_[s].pieceCount; ++k)
                pieces.push_back({pieceOrder(s, k), &slots_[s].pieces[k], &slots_[s].pieceBoxes[k]});
        for (std::size_t a = 0; a < pieces.size(); ++a) {
            // A crossing inside the square lies on both of its pieces, so a piece whose box misses
            // the square can be skipped along with all its pairs.
            if (!boxesMeet(*pieces[a].box, square))
                continue;
            for (std::size_t b = a + 1; b < pieces.size(); ++b) {
                const auto& pa = *pieces[a].piece;
                const auto& pb = *pieces[b].piece;
                if (pa.segment == pb.segment || !boxesMeet(*pieces[a].box, *pieces[b].box))
                    continue;
                const auto xs = snap::primitivePairIx(pa, pb);
                for (std::uint32_t k = 0; k < xs.size(); ++k) {
                    if (snap::nearEndpoint(xs[k], *pa.segment) || snap::nearEndpoint(xs[k], *pb.segment))
                        continue;
                    // Two pieces can cross more than once, and k orders those crossings. The
                    // stored pointers lead to the primitives in the slots, so they outlast the
                    // clearing of pieces in the next round.
                    raw.push_back({xs[k], pieces[a].order, pieces[b].order, k, &pa, &pb, {}});
                }
            }
        }
        // Once the square covers the bounds of the index, a larger one would find nothing new and
        // the search can stop. A square that is not finite cannot grow usefully either.
        return !square.isFinite()
            || (square.minX <= index_.bounds().minX && square.minY <= index_.bounds().minY
                && square.maxX >= index_.bounds().maxX && square.maxY >= index_.bounds().maxY);
    };
    for (const RawCrossing& c : acceptedCrossings(cursor, snap::kIntersectionRadius / z, gather)) {
        SnapPoint point{c.position, SnapKind::intersection, snap::primitiveTangentAt(*c.first, c.position)};
        point.secondTangent = snap::primitiveTangentAt(*c.second, c.position);
        if (snap::inReach(point, cursor, z))
            out.push_back(point);
    }
}

// Offers the points where rays from the line start cross nearby tracks. It thins them as
// appendCrossings does, but among themselves: a ray crossing does not displace a crossing of two
// tracks.
void SnapEngine::appendRayCrossings(const std::vector<Point>& directions, const Point& lineStart, const Point& cursor,
    double zoom, std::vector<SnapPoint>& out) const
{
    const double z = snap::effectiveZoom(zoom);
    struct Ray {
        std::uint64_t order;
        snap::IxPrimitive piece;
        snap::Box box;
        Point u;
    };
    std::vector<Ray> rays;
    for (std::size_t d = 0; d < directions.size(); ++d) {
        Point u;
        // The order is the index of the direction, so skipped directions leave gaps without
        // changing the sequence of the rest.
        if (const auto ray = snap::directionRay(directions[d], lineStart, cursor, zoom, &u))
            rays.push_back({d, *ray, pieceBox(*ray), u});
    }
    if (rays.empty())
        return;
    std::vector<std::uint32_t> segs;
    auto gather = [&](double radius, std::vector<RawCrossing>& raw) {
        const snap::Box square = snap::Box::around(cursor, radius);
        near(cursor, radius, segs);
        for (const Ray& ray : rays) {
            if (!boxesMeet(ray.box, square))
                continue;
            for (const std::uint32_t s : segs) {
                for (std::size_t k = 0; k < slots_[s].pieceCount; ++k) {
                    const auto& piece = slots_[s].pieces[k];
                    if (!boxesMeet(ray.box, slots_[s].pieceBoxes[k]))
                        continue;
                    const auto xs = snap::primitivePairIx(ray.piece, piece);
                    for (std::uint32_t x = 0; x < xs.size(); ++x) {
                        // The rays share the line start, so a track through it would yield a
                        // crossing there for each of them.
                        if (distanceBetween(xs[x], lineStart) < 0.5 || snap::nearEndpoint(xs[x], *piece.segment))
                            continue;
                        // The ray has no slot to point to, so its direction is carried along and
                        // the second piece stays null.
                        raw.push_back({xs[x], ray.order, pieceOrder(s, k), x, &piece, nullptr, ray.u});
                    }
                }
            }
        }
        return !square.isFinite()
            || (square.minX <= index_.bounds().minX && square.minY <= index_.bounds().minY
                && square.maxX >= index_.bounds().maxX && square.maxY >= index_.bounds().maxY);
    };
    for (const RawCrossing& c : acceptedCrossings(cursor, snap::kIntersectionRadius / z, gather)) {
        SnapPoint point{c.position, SnapKind::intersection, c.rayDirection};
        point.secondTangent = snap::primitiveTangentAt(*c.first, c.position);
        if (snap::inReach(point, cursor, z))
            out.push_back(point);
    }
}

// Gathers the candidates in a fixed family order, picks the winner and applies the clearance
// floor. The result object is reused between calls, so it is reset first; with snapping disabled
// it holds the bare cursor and no candidates.
void SnapEngine::compute(std::int64_t activeLineId, const Point& cursor, double zoom, const SnapOptions& options,
    const SnapV2Values& s, Result& result)
{
    result.candidates.clear();
    result.winner.reset();
    result.snapped = SnapPoint{cursor, SnapKind::grid};
    if (!s.enabled)
        return;
    const double z = snap::effectiveZoom(zoom);
    auto& out = result.candidates;
    std::vector<std::uint32_t> segs;

    bool startOnGeometry = false;
    if (options.lineStart && s.continuousArcs) {
        // Uses the exact test on top of the query, which may also return segments that merely pass
        // near the start.
        for (const std::uint32_t i : near(*options.lineStart, slack(0.01), segs))
            startOnGeometry = startOnGeometry || touches(slots_[i].segment, *options.lineStart);
    }
    const bool restricted = snap::appendModeCandidates(options, startOnGeometry, cursor, s, out);
    if (options.lineStart) {
        const SnapPoint start{*options.lineStart, SnapKind::endSnap};
        if (snap::inReach(start, cursor, z))
            out.push_back(start);
        if (s.angleConstraint)
            snap::appendDirectionTargets(*options.lineStart, cursor, s, out);
    }
    std::vector<SnapPoint> found;
    // Drops the candidates out of reach and empties the buffer for the next family.
    auto keepInReach = [&] {
        for (const SnapPoint& p : found)
            if (snap::inReach(p, cursor, z))
                out.push_back(p);
        found.clear();
    };
    if (s.geometrySnap) {
        for (const std::uint32_t i : near(cursor, slack(snap::kQuantizedRadius / z), segs))
            snap::appendGeometryCandidates(slots_[i].segment, cursor, zoom, s, found, true);
        keepInReach();
    }
    if (s.sideSnap && !restricted) {
        const double w0 = widths_.widthOf(activeLineId);
        const double gap = std::max(s.sideSnapGap, 0.0);
        const double laneMax = snap::sideSnapLaneBase((maxWidth_ + w0) / 2.0, s) + 4.0 * gap;
        // Half a gap plus the capture radius: a gap of 10 gives 5.01 + 14 = 19.01 at zoom 1, and
        // 5.01 + 7 = 12.01 at zoom 2.
        const double reach = 0.501 * gap + snap::kSideRadius / z;
        near(cursor, slack(laneMax + reach), segs);
        std::vector<snap::SideCandidate> lanes;
        // Two passes over the same slots put the lanes of biarcs after those of all other
        // segments.
        for (const bool biarcs : {false, true}) {
            for (const std::uint32_t i : segs) {
                const SnapSegment& segment = slots_[i].segment;
                if ((segment.kind == SnapSegment::Kind::biarc) != biarcs)
                    continue;
                const double h = (widths_.widthOf(segment.lineId) + w0) / 2.0;
                lanes.clear();
                snap::appendSideCandidates(segment, h, cursor, s, lanes, true, slack(reach + slots_[i].margin));
                for (const auto& lane : lanes) {
                    const SnapPoint point = snap::toSnapPoint(lane);
                    // The cheap reach test comes first, as the second one queries the index for
                    // each lane. A lane point lying on a track is no use as a place beside one.
                    if (snap::inReach(point, cursor, z) && !pointOnAnySegment(point.position))
                        out.push_back(point);
                }
            }
        }
    }
    if (s.endSnap) {
        for (const std::uint32_t i : near(cursor, slack(snap::kEndRadius / z), segs))
            snap::appendEndCandidates(slots_[i].segment, found);
        keepInReach();
    }
    if (s.intersectionSnap) {
        appendCrossings(cursor, zoom, out);
        if (options.lineStart)
            appendRayCrossings(snap::intersectionRayDirections(*options.lineStart, cursor, s), *options.lineStart,
                cursor, zoom, out);
    }

    result.winner = pickSnapWinnerV2(out, cursor, zoom);
    SnapPoint winner = result.winner.value_or(SnapPoint{cursor, SnapKind::grid});
    result.snapped = winner;
    const snap::ClearanceFloorPlan plan = snap::clearanceFloorPlan(winner, options, s);
    if (!plan.applies)
        return;
    const double activeWidth = widths_.widthOf(activeLineId);
    // Each probe of the walk measures the surrounding tracks again. Along a direction it tries
    // both sides in steps of 0.5, out to 60 units, and keeps the winner's position if no probe is
    // clear.
    const Point floored = snap::clearanceFloor(plan.direction, winner.position,
        [&](const Point& p) { return worstViolation(p, options.lineStart, activeWidth, s); });
    // A shift this small is rounding, so the winner keeps its exact position.
    if (distanceBetween(floored, winner.position) < 1e-9)
        return;
    result.snapped.position = floored;
}

const SnapEngine::Result& SnapEngine::snap(std::uint64_t revision, const std::vector<SnapSegment>& segments,
    const LineWidths& lines, std::int64_t activeLineId, const Point& cursor, double zoom, const SnapOptions& options,
    const SnapV2Values& settings)
{
    // A layout made from records is not reused here, even if revision, address and size happen to
    // agree.
    if (byRecords_ || !isPrepared(revision, segments.data(), segments.size())) {
        prepare(revision, segments, lines);
        sourceData_ = segments.data();
        sourceSize_ = segments.size();
    }
    return snapPrepared(revision, activeLineId, cursor, zoom, options, settings);
}

const SnapEngine::Result& SnapEngine::snap(std::uint64_t revision, const std::vector<SegmentPtr>& segments,
    const std::vector<MetroLinePtr>& lines, std::int64_t activeLineId, const Point& cursor, double zoom,
    const SnapOptions& options, const SnapV2Values& settings)
{
    // The line widths are read only when the list is laid out or patched, so a change of width
    // alone also needs a new revision.
    if (!byRecords_ || !isPrepared(revision, segments.data(), segments.size())) {
        follow(revision, segments, LineWidths::fromLines(lines));
        sourceData_ = segments.data();
        sourceSize_ = segments.size();
    }
    return snapPrepared(revision, activeLineId, cursor, zoom, options, settings);
}

// Answers from the prepared slots. The returned reference is to last_, which the next computed
// snap overwrites, so a caller that needs the result longer must copy it.
const SnapEngine::Result& SnapEngine::snapPrepared(std::uint64_t revision, std::int64_t activeLineId,
    const Point& cursor, double zoom, const SnapOptions& options, const SnapV2Values& settings)
{
    // The key holds each input that compute reads besides the prepared list; a new option that
    // affects the result has to be added here, or stale results would be returned.
    Key key{revision, settings, activeLineId, cursor, zoom, options.lineStart, options.excludeSegmentIds,
        options.dragAnchors, options.dragNodeOrigin};
    if (lastKey_ && *lastKey_ == key)
        return last_;
    markExcluded(options);
    compute(activeLineId, cursor, zoom, options, settings, last_);
    clearExcluded();
    lastKey_ = std::move(key);
    return last_;
}

} // namespace vel
