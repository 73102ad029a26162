// The path of one line at one z level: trimmed straights, arcs and biarcs, junction stubs and corner arcs at
// the join nodes, stitched into chains and stroked once, then the caps at the open ends.

#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "rendering/canvas_painter.h"
#include "rendering/debug/render_probe.h"
#include "rendering/lines/lines.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <numbers>

namespace vel {

namespace {

// Pieces closer than this meet.
constexpr double kMeet = 0.01;

double nanMin(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
}

double nanMax(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::max(a, b);
}

void _recordLineSegment(bool culled)
{
    RenderDebugProbe::instance().recordLineSegment(culled);
}

DrawPath linePath(Point a, Point b)
{
    DrawPath path;
    path.moveTo(a.x, a.y);
    path.lineTo(b.x, b.y);
    return path;
}

Rect circleRect(Point center, double radius)
{
    return {center.x - radius, center.y - radius, center.x + radius, center.y + radius};
}

// A piece of the stroke: a run of recorded path operations, with the first and last point it reaches.
struct Fragment {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    Point first;
    Point current;
};

enum class CapKind { round, flat };

struct CapRequest {
    CapKind kind;
    Point at;
    Point direction;
    std::uint32_t segment = 0; // in a recording: the recorded segment it belongs to
};

// An end where the line goes on straight ahead from a lower level, drawn before this one's casing cut across
// it: the stroke reaches back over the lower piece's end, so that no half-covered row is left between the
// two butt ends.
struct ContinuationRequest {
    Point at;
    Point into;        // from the node into the piece
    bool atStart = false; // the piece begins at the node (the reach then runs the piece's way)
    double reach = 0;  // how far back the lower piece allows
    int lower = 0;     // the lower piece's segment
    std::uint32_t segment = 0; // in a recording: the recorded segment it belongs to
};

// Appends the reach back over the lower piece at each kept end, `overlap` at most, as lines running the
// piece's way, so that they fill together with the stroke.
void appendContinuations(DrawPath& stroke, const std::vector<ContinuationRequest>& requests, double overlap,
    const std::function<bool(const ContinuationRequest&)>& kept)
{
    for (const ContinuationRequest& r : requests) {
        const double m = std::min(overlap, r.reach);
        if (!(m > 0) || !kept(r))
            continue;
        const Point back = r.at - r.into * m;
        const Point from = r.atStart ? back : r.at;
        const Point to = r.atStart ? r.at : back;
        stroke.moveTo(from.x, from.y);
        stroke.lineTo(to.x, to.y);
    }
}

void appendSemiCircleCap(DrawPath& path, Point center, Point direction, double radius)
{
    path.addArc(circleRect(center, radius), std::atan2(direction.y, direction.x) - std::numbers::pi / 2,
        std::numbers::pi);
}

void appendFlatCapExtension(DrawPath& path, Point end, Point direction, double halfWidth, double extension)
{
    const Point n = Point(-direction.y, direction.x) * halfWidth;
    const Point q = end + direction * extension;
    path.moveTo(end.x + n.x, end.y + n.y);
    path.lineTo(q.x + n.x, q.y + n.y);
    path.lineTo(q.x - n.x, q.y - n.y);
    path.lineTo(end.x - n.x, end.y - n.y);
    path.close();
}

// Every cap of a pass goes into one path, filled once: a fill per cap costs Qt far more than its few pixels.
void appendCap(DrawPath& path, const CapRequest& cap, double half, double flatExtension)
{
    if (cap.kind == CapKind::round)
        appendSemiCircleCap(path, cap.at, cap.direction, half);
    else if (flatExtension > 0)
        appendFlatCapExtension(path, cap.at, cap.direction, half, flatExtension);
}

// Cells for matching fragment ends: far wider than the meeting distance.
constexpr double kMeetCell = 0.5;
// A hair beyond the meeting distance; coordinates too large for that to register meet only when equal.
constexpr double kMeetReach = kMeet * 1.0001;

std::int64_t meetCellOf(double v)
{
    return static_cast<std::int64_t>(std::floor(std::clamp(v / kMeetCell, -1e9, 1e9)));
}

std::uint64_t cellKey(std::int64_t cx, std::int64_t cy)
{
    return (static_cast<std::uint64_t>(cx + (1ll << 31)) << 32) | static_cast<std::uint64_t>(cy + (1ll << 31));
}

std::uint64_t cellKey(const Point& p)
{
    return cellKey(meetCellOf(p.x), meetCellOf(p.y));
}

// Calls visit(cell) for every cell other than `home` that the square of the meeting distance around p
// touches.
template <typename Visit>
void forNeighbourCells(const Point& p, std::uint64_t home, Visit&& visit)
{
    const std::int64_t x0 = meetCellOf(p.x - kMeetReach), x1 = meetCellOf(p.x + kMeetReach);
    const std::int64_t y0 = meetCellOf(p.y - kMeetReach), y1 = meetCellOf(p.y + kMeetReach);
    if (x0 == x1 && y0 == y1)
        return;
    for (std::int64_t cx = x0; cx <= x1; ++cx) {
        for (std::int64_t cy = y0; cy <= y1; ++cy) {
            if (const std::uint64_t cell = cellKey(cx, cy); cell != home)
                visit(cell);
        }
    }
}

// A fragment end for matching: its cell, its fragment, and whether it is the fragment's current point.
// Sorted by cell, first points before current points, then by fragment.
struct MeetEnd {
    std::uint64_t cell;
    std::uint32_t fragment;
    bool current;
    friend bool operator<(const MeetEnd& a, const MeetEnd& b)
    {
        if (a.cell != b.cell)
            return a.cell < b.cell;
        if (a.current != b.current)
            return b.current;
        return a.fragment < b.fragment;
    }
};

// Whether two points meet, with a cheap test first.
bool meets(const Point& a, const Point& b)
{
    return std::abs(a.x - b.x) < kMeet && std::abs(a.y - b.y) < kMeet && closeEnough(a, b);
}

// The order in which the stitching appends the fragments, given their first and current points (`valid[k]`
// false for an empty fragment; an empty `valid` means all have both).
//
// Sweeping the untaken fragments again and again until a sweep adds nothing takes, each time, the first
// fragment after the last one taken that fits the chain, or when the sweep ran out the first that fits at
// all. What fits depends only on the fragment at the tail and the one at the head, so the fragments meeting
// each fragment's ends are listed once, ascending, and the chains are made from those lists.
std::vector<std::uint32_t> stitchOrder(const std::vector<Point>& firsts, const std::vector<Point>& currents,
    const std::vector<char>& valid)
{
    const auto n = static_cast<std::uint32_t>(firsts.size());
    auto hasPoints = [&](std::uint32_t k) { return valid.empty() || valid[k]; };

    // Both ends of every fragment, sorted by the cell they lie in. Cells are far wider than the meeting
    // distance, so ends that meet share a cell, except near a cell's edge, where the neighbours are
    // searched from the current point's side.
    std::vector<MeetEnd> ends;
    ends.reserve(2 * static_cast<std::size_t>(n));
    for (std::uint32_t k = 0; k < n; ++k) {
        if (!hasPoints(k))
            continue;
        // An end that is not finite meets nothing.
        if (firsts[k].isFinite())
            ends.push_back(MeetEnd{cellKey(firsts[k]), k, false});
        if (currents[k].isFinite())
            ends.push_back(MeetEnd{cellKey(currents[k]), k, true});
    }
    std::sort(ends.begin(), ends.end());

    // (k, j): j's first point meets k's current point.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> meetings;
    // The first points in the cell that meet k's current point.
    auto meetFirstsIn = [&](std::size_t from, std::uint64_t cell, std::uint32_t k) {
        for (std::size_t f = from; f < ends.size() && ends[f].cell == cell && !ends[f].current; ++f) {
            if (meets(firsts[ends[f].fragment], currents[k]))
                meetings.emplace_back(k, ends[f].fragment);
        }
    };
    for (std::size_t g = 0; g < ends.size();) {
        std::size_t groupEnd = g;
        while (groupEnd < ends.size() && ends[groupEnd].cell == ends[g].cell)
            ++groupEnd;
        for (std::size_t c = g; c < groupEnd; ++c) {
            if (!ends[c].current)
                continue;
            const std::uint32_t k = ends[c].fragment;
            meetFirstsIn(g, ends[g].cell, k);
            forNeighbourCells(currents[k], ends[c].cell, [&](std::uint64_t cell) {
                const auto it = std::lower_bound(ends.begin(), ends.end(), MeetEnd{cell, 0, false});
                meetFirstsIn(static_cast<std::size_t>(it - ends.begin()), cell, k);
            });
        }
        g = groupEnd;
    }
    // after[k]: the fragments whose first point meets k's current point, ascending; before[j]: those whose
    // current point meets j's first point, ascending.
    std::vector<std::uint32_t> afterStart(n + 1, 0), beforeStart(n + 1, 0);
    std::vector<std::uint32_t> after(meetings.size()), before(meetings.size());
    for (const auto& [k, j] : meetings) {
        ++afterStart[k + 1];
        ++beforeStart[j + 1];
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        afterStart[k + 1] += afterStart[k];
        beforeStart[k + 1] += beforeStart[k];
    }
    {
        std::vector<std::uint32_t> fillAfter(afterStart.begin(), afterStart.end() - 1);
        std::vector<std::uint32_t> fillBefore(beforeStart.begin(), beforeStart.end() - 1);
        for (const auto& [k, j] : meetings) {
            after[fillAfter[k]++] = j;
            before[fillBefore[j]++] = k;
        }
    }
    auto sortEach = [&](std::vector<std::uint32_t>& lists, const std::vector<std::uint32_t>& start) {
        for (std::uint32_t k = 0; k < n; ++k) {
            if (start[k + 1] > start[k] + 1)
                std::sort(lists.begin() + start[k], lists.begin() + start[k + 1]);
        }
    };
    sortEach(after, afterStart);
    sortEach(before, beforeStart);

    std::vector<std::uint32_t> order;
    order.reserve(n);
    std::vector<char> taken(n, 0);
    std::deque<std::uint32_t> chain;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (taken[i])
            continue;
        taken[i] = 1;
        if (!hasPoints(i)) {
            order.push_back(i);
            continue;
        }
        chain.assign(1, i);
        std::uint32_t tail = i, head = i, last = i;
        while (true) {
            // The first untaken fragment after `last` in either list, else the first untaken one at all.
            std::uint32_t next = NodeNumbers::npos, first = NodeNumbers::npos;
            auto scan = [&](const std::vector<std::uint32_t>& list, std::uint32_t from, std::uint32_t to) {
                for (std::uint32_t k = from; k < to; ++k) {
                    const std::uint32_t j = list[k];
                    if (taken[j])
                        continue;
                    if (first == NodeNumbers::npos || j < first)
                        first = j;
                    if (j > last) {
                        if (next == NodeNumbers::npos || j < next)
                            next = j;
                        break; // ascending: nothing later in this list comes sooner
                    }
                }
            };
            scan(after, afterStart[tail], afterStart[tail + 1]);
            scan(before, beforeStart[head], beforeStart[head + 1]);
            if (next == NodeNumbers::npos)
                next = first;
            if (next == NodeNumbers::npos)
                break;
            taken[next] = 1;
            last = next;
            if (meets(firsts[next], currents[tail])) {
                chain.push_back(next);
                tail = next;
            } else {
                chain.push_front(next);
                head = next;
            }
        }
        order.insert(order.end(), chain.begin(), chain.end());
    }
    return order;
}

constexpr std::uint32_t kNone = NodeNumbers::npos;

// What a recorded piece needs to be drawn: its segment kept, or its node visible and its legs not filtered.
struct PieceTag {
    std::uint32_t segment = kNone;
    std::uint32_t node = kNone;
    int legA = -1;
    int legB = -1;
};

struct RecordedSegment {
    int index = 0;
    bool straight = false;
    bool drawable = true; // a straight while straights are not drawn is culled or skipped, never drawn
    Point ps;
    Point pe;
};

struct RecordedNode {
    Point pn;
    std::uint32_t farBegin = 0;
    std::uint32_t farEnd = 0;
};

struct RecordedImmediate {
    DrawPath path;
    PieceTag tag;
};

} // namespace

// One line at one level built without filter, cull or paint, so that each pass only chooses and strokes.
struct LinePathMemo::Record {
    std::vector<RecordedSegment> segments;
    std::vector<RecordedNode> nodes;
    std::vector<Point> fars; // previews of the far ends of every node's legs
    std::vector<DrawPathOp> ops;
    std::vector<Fragment> fragments;
    std::vector<PieceTag> fragmentTags;
    std::vector<RecordedImmediate> immediates;
    std::vector<CapRequest> caps;
    std::vector<ContinuationRequest> continuations;
    // The last stitched stroke and the fragments it was made of.
    bool stitched = false;
    std::vector<std::uint32_t> stitchedFrom;
    DrawPath stroke;
    // The caps of the passes so far, by half width and flat extension, with the caps they hold.
    struct Caps {
        double half = 0;
        double flatExtension = 0;
        std::vector<std::uint32_t> from;
        DrawPath path;
    };
    std::vector<Caps> capPaths;
};

struct LinePathMemo::Key {
    std::int64_t lineId = 0;
    std::int64_t z = 0;
    bool applyPreviewOffset = true;
    friend bool operator==(const Key&, const Key&) = default;
};

std::size_t LinePathMemo::KeyHash::operator()(const Key& k) const noexcept
{
    return LineZKeyHash()({k.lineId, k.z}) ^ static_cast<std::size_t>(k.applyPreviewOffset);
}

LinePathMemo::LinePathMemo() = default;
LinePathMemo::~LinePathMemo() = default;

namespace {

// One call's working state and the inputs it reads.
class LinePathBuilder {
public:
    LinePathBuilder(const CanvasPainter& painter, DrawTarget& target, std::int64_t lineId, std::int64_t zIndex,
        const LineRenderCache& cache, const Paint& paint, const InsertionOrderedSet<int>* filter,
        const LinePathOptions& options)
        : painter_(painter), in_(painter.inputs()), segments_(*in_.segments), target_(target), lineId_(lineId),
          zIndex_(zIndex), cache_(cache), paint_(paint), filter_(filter), options_(options)
    {
        crossZPaint_ = paint;
        crossZPaint_.strokeCap = StrokeCap::butt;
        arcEnds_ = cache.arcEndNodes(lineId);
    }

    // From now on builds into the record: every segment and join, with no filter, cull or caps left out.
    void recordInto(LinePathMemo::Record& record) { record_ = &record; }

    void segmentStage(const SegmentsByLineZ* segmentsByLineZ)
    {
        if (segmentsByLineZ) {
            if (const std::vector<int>* candidates = segmentsByLineZ->find({lineId_, zIndex_})) {
                for (int i : *candidates)
                    segmentAt(i);
            }
            return;
        }
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const SegmentPtr& s = segments_[i];
            if (s && s->lineId() == lineId_ && s->zIndex() == zIndex_)
                segmentAt(static_cast<int>(i));
        }
    }

    void nodeStage()
    {
        const NodeSet* arcStarts = cache_.arcStartNodes(lineId_);
        const std::vector<Point>* joins = options_.joinNodes ? options_.joinNodes : cache_.joinNodes({lineId_, zIndex_});
        if (!joins)
            return;
        for (const Point& node : *joins)
            nodeAt(node, arcStarts);
    }

    void finish()
    {
        if (options_.customPath)
            return;
        if (!fragments_.empty()) {
            std::vector<Point> firsts(fragments_.size()), currents(fragments_.size());
            for (std::size_t k = 0; k < fragments_.size(); ++k) {
                firsts[k] = fragments_[k].first;
                currents[k] = fragments_[k].current;
            }
            DrawPath stroke;
            for (std::uint32_t k : stitchOrder(firsts, currents, {})) {
                const Fragment& f = fragments_[k];
                stroke.appendOps(std::span<const DrawPathOp>(ops_).subspan(f.begin, f.end - f.begin));
            }
            if (options_.continuationOverlap > 0)
                appendContinuations(stroke, continuations_, options_.continuationOverlap,
                    [this](const ContinuationRequest& r) { return !filtered(r.lower); });
            target_.drawPath(stroke, paint_);
        }
        if (caps_.empty())
            return;
        // One fill paint for every cap of the call: the stroke's colour, blend mode and anti-aliasing, so
        // that caps clear along with a clearing stroke.
        Paint capPaint;
        capPaint.style = PaintStyle::fill;
        capPaint.color = paint_.color;
        capPaint.blendMode = paint_.blendMode;
        capPaint.antiAlias = paint_.antiAlias;
        DrawPath caps;
        for (const CapRequest& cap : caps_)
            appendCap(caps, cap, paint_.strokeWidth / 2, options_.flatCapExtension);
        if (caps.firstPoint())
            target_.drawPath(caps, capPaint);
    }

private:
    Point preview(const Point& p) const { return options_.applyPreviewOffset ? painter_.previewNode(p) : p; }
    bool filtered(int index) const
    {
        if (record_)
            return false;
        return (filter_ && !filter_->contains(index))
            || (options_.excludedSegments && options_.excludedSegments->contains(index));
    }

    // Adds a fragment made of the operations, or appends them to the custom path.
    void addPiece(std::initializer_list<DrawPathOp> ops, Point first, Point current)
    {
        if (options_.customPath) {
            options_.customPath->appendOps(std::span<const DrawPathOp>(ops.begin(), ops.size()));
            return;
        }
        if (record_) {
            const auto begin = static_cast<std::uint32_t>(record_->ops.size());
            record_->ops.insert(record_->ops.end(), ops);
            record_->fragments.push_back({begin, static_cast<std::uint32_t>(record_->ops.size()), first, current});
            record_->fragmentTags.push_back(tag_);
            return;
        }
        const auto begin = static_cast<std::uint32_t>(ops_.size());
        ops_.insert(ops_.end(), ops);
        fragments_.push_back({begin, static_cast<std::uint32_t>(ops_.size()), first, current});
    }

    // A piece meeting another level, drawn at once with butt ends (recorded in order).
    void drawAtOnce(DrawPath path)
    {
        if (record_) {
            record_->immediates.push_back({std::move(path), tag_});
            return;
        }
        target_.drawPath(path, crossZPaint_);
    }

    void addCap(CapKind kind, Point at, Point direction)
    {
        if (record_)
            record_->caps.push_back({kind, at, direction, tag_.segment});
        else
            caps_.push_back({kind, at, direction});
    }
    const BaseSegment* segmentOf(std::uint32_t index) const
    {
        return index < segments_.size() ? segments_[index].get() : nullptr;
    }

    void segmentAt(int index)
    {
        if (index < 0 || static_cast<std::size_t>(index) >= segments_.size() || !segments_[index])
            return;
        if (filtered(index))
            return;
        const BaseSegment& s = *segments_[index];
        if (in_.hiddenSegmentIds->contains(s.id()))
            return;
        const Point ps = preview(s.start());
        const Point pe = preview(s.end());
        if (record_) {
            if (s.isArc() && !in_.drawArcSegments)
                return;
            tag_ = PieceTag{static_cast<std::uint32_t>(record_->segments.size())};
            record_->segments.push_back({index, s.isStraight(), in_.drawStraightSegments, ps, pe});
            if (s.isStraight() && !in_.drawStraightSegments)
                return;
            switch (s.kind()) {
            case SegmentKind::arc:
                arcPiece(static_cast<std::size_t>(index), *s.asArc(), ps, pe);
                return;
            case SegmentKind::biarc:
                biarcPiece(static_cast<std::size_t>(index), *s.asBiarc(), ps, pe);
                return;
            case SegmentKind::straight:
                straightPiece(static_cast<std::size_t>(index), s, ps, pe);
                return;
            }
            return;
        }
        if (s.isStraight() && options_.cullRect
            && !_isPrimitiveVisible(ps, pe, *options_.cullRect, paint_.strokeWidth + 20 / in_.scale)) {
            _recordLineSegment(true);
            return;
        }
        switch (s.kind()) {
        case SegmentKind::arc:
            if (!in_.drawArcSegments)
                return;
            _recordLineSegment(false);
            arcPiece(static_cast<std::size_t>(index), *s.asArc(), ps, pe);
            return;
        case SegmentKind::biarc:
            _recordLineSegment(false);
            biarcPiece(static_cast<std::size_t>(index), *s.asBiarc(), ps, pe);
            return;
        case SegmentKind::straight:
            if (!in_.drawStraightSegments)
                return;
            _recordLineSegment(false);
            straightPiece(static_cast<std::size_t>(index), s, ps, pe);
            return;
        }
    }

    // The trim at a node: none where an arc of the line ends, else the corner radius, at most half the piece.
    double trimAt(std::uint32_t node, const Point& at, const Point& other, double length) const
    {
        if (LineRenderCache::containsNumber(arcEnds_, node))
            return 0.0;
        return std::clamp(segmentRadius(cache_.cornerRadiusEntriesAt(node), at, other), 0.0, length / 2);
    }

    // Notes the end at the node when the line goes on from it straight ahead only on a lower level: `into`
    // points from the node into the piece, `length` is at most the piece's.
    void continuation(std::size_t index, const Point& node, std::uint32_t number, Point into, double length,
        bool atPieceStart)
    {
        if (options_.customPath)
            return;
        const std::span<const std::uint32_t> legs = cache_.pointIndexAt(number);
        if (legs.size() != 2 || (legs[0] != index && legs[1] != index))
            return;
        const std::uint32_t other = legs[0] == index ? legs[1] : legs[0];
        const BaseSegment* o = segmentOf(other);
        if (!o || other == index || o->lineId() != lineId_ || !(o->zIndex() < zIndex_)
            || in_.hiddenSegmentIds->contains(o->id()) || (o->isStraight() ? !in_.drawStraightSegments : o->isArc() && !in_.drawArcSegments))
            return;
        // A dragged node may leave the lower piece elsewhere.
        if (options_.applyPreviewOffset && !(preview(node) == node))
            return;
        const bool atStart = o->start() == node;
        if (!atStart && !(o->end() == node))
            return;
        const Point far = atStart ? o->end() : o->start();
        const double otherLength = distanceBetween(node, far);
        Point out = atStart ? o->entryTangent() : -o->exitTangent();
        if (o->isStraight())
            out = otherLength > 0 ? (preview(far) - node) / otherLength : Point();
        if (!(dot(out, into) < -0.9999))
            return;
        const ContinuationRequest request{node, into, atPieceStart, std::min(length, otherLength) / 2,
            static_cast<int>(other), tag_.segment};
        if (record_)
            record_->continuations.push_back(request);
        else
            continuations_.push_back(request);
    }

    void straightPiece(std::size_t index, const BaseSegment& s, Point ps, Point pe)
    {
        const Point v = pe - ps;
        const double length = v.distance();
        if (length < 0.001)
            return;
        const Point d = v / length;
        const std::uint32_t startNode = cache_.endNumber(index, false, s.start());
        const std::uint32_t endNode = cache_.endNumber(index, true, s.end());
        const Point a = ps + d * trimAt(startNode, s.start(), s.end(), length);
        const Point b = pe - d * trimAt(endNode, s.end(), s.start(), length);
        if (options_.customPath) {
            options_.customPath->moveTo(a.x, a.y);
            options_.customPath->lineTo(b.x, b.y);
            return;
        }
        addPiece({MoveToOp{a}, LineToOp{b}}, a, b);
        // Only an untrimmed end goes on into the next piece.
        if (a == ps)
            continuation(index, s.start(), startNode, d, length, true);
        if (b == pe)
            continuation(index, s.end(), endNode, -d, length, false);
        const Point piece = b - a;
        const double pieceLength = piece.distance();
        if (!(pieceLength > 0.001))
            return;
        const Point dir = piece / pieceLength;
        const std::optional<CapKind> atStart = terminusCap(index, s.start(), startNode, s.startCap(), true);
        const std::optional<CapKind> atEnd = terminusCap(index, s.end(), endNode, s.endCap(), true);
        if (atStart == CapKind::round)
            addCap(CapKind::round, a, -dir);
        if (atEnd == CapKind::round)
            addCap(CapKind::round, b, dir);
        if (atStart == CapKind::flat)
            addCap(CapKind::flat, a, -dir);
        if (atEnd == CapKind::flat)
            addCap(CapKind::flat, b, dir);
    }

    void arcPiece(std::size_t index, const ArcSegment& s, Point ps, Point pe)
    {
        std::optional<ArcGeometry> geometry;
        if (!options_.applyPreviewOffset || (ps == s.start() && pe == s.end())) {
            geometry = s.resolveGeometry();
        } else if (const std::optional<ArcFit> fit = resolveTwoTangentArc(ps, s.entryTangent(), pe, s.exitTangent());
                   fit && fit->radius >= 1) {
            const bool clockwise = arcClockwiseFrom(fit->center, s.entryTangent(), ps);
            geometry = ArcGeometry{ps, pe, fit->center, fit->radius, clockwise,
                arcTangentAt(fit->center, clockwise, pe, fit->radius)};
        }
        // Drawn as its chord when no arc of radius 1 or more results.
        const bool curved = geometry && geometry->radius >= 1;
        Point endTangent;
        if (curved) {
            endTangent = geometry->endTangent;
            addPiece({MoveToOp{ps}, LineToOp{geometry->start},
                     ArcToPointOp{geometry->end, Radius::circular(geometry->radius), false, geometry->clockwise},
                     LineToOp{pe}},
                ps, pe);
            // The chord bounds the arc's length from below.
            const double chord = distanceBetween(ps, pe);
            continuation(index, s.start(), cache_.endNumber(index, false, s.start()), s.entryTangent(), chord, true);
            continuation(index, s.end(), cache_.endNumber(index, true, s.end()), -endTangent, chord, false);
        } else {
            addPiece({MoveToOp{ps}, LineToOp{pe}}, ps, pe);
        }
        if (options_.customPath)
            return;
        Point startDir, endDir;
        if (curved) {
            startDir = -s.entryTangent();
            endDir = endTangent;
        } else {
            const Point chord = pe - ps;
            const double length = chord.distance();
            if (!(length > 0.001))
                return;
            startDir = -chord / length;
            endDir = chord / length;
        }
        curveCaps(terminusCap(index, s.start(), cache_.endNumber(index, false, s.start()), s.startCap(), true), ps,
            startDir, terminusCap(index, s.end(), cache_.endNumber(index, true, s.end()), s.endCap(), true), pe, endDir);
    }

    void biarcPiece(std::size_t index, const BiarcSegment& s, Point ps, Point pe)
    {
        std::optional<BiarcGeometry> geometry;
        if (!options_.applyPreviewOffset || (ps == s.start() && pe == s.end())) {
            geometry = s.resolveGeometry();
        } else {
            const Point ds = ps - s.start();
            const Point de = pe - s.end();
            if ((ds - de).distance() >= kMeet) {
                geometry = resolveBiarc(ps, s.entryTangent(), pe, s.exitTangent());
            } else if ((geometry = s.resolveGeometry())) {
                // Both ends moved alike: the same shape, moved.
                geometry->junction += ds;
                geometry->center0 += ds;
                geometry->center1 += ds;
            }
        }
        if (!geometry)
            return;
        const Rect first = circleRect(geometry->center0, geometry->radius0);
        const Rect second = circleRect(geometry->center1, geometry->radius1);
        const Point firstEnd = pointAtAngle(first, geometry->startAngle0 + geometry->span0);
        const Point secondStart = pointAtAngle(second, geometry->startAngle1);
        addPiece({AddArcOp{first, geometry->startAngle0, geometry->span0, false},
                 AddArcOp{second, geometry->startAngle1, geometry->span1, closeEnough(firstEnd, secondStart)}},
            pointAtAngle(first, geometry->startAngle0), pointAtAngle(second, geometry->startAngle1 + geometry->span1));
        if (options_.customPath)
            return;
        const double theta = geometry->startAngle1 + geometry->span1;
        const Point travel = geometry->span1 > 0 ? Point(-std::sin(theta), std::cos(theta))
                                                 : Point(std::sin(theta), -std::cos(theta));
        curveCaps(terminusCap(0, s.start(), cache_.endNumber(index, false, s.start()), s.startCap(), false), ps,
            -s.entryTangent(), terminusCap(0, s.end(), cache_.endNumber(index, true, s.end()), s.endCap(), false), pe,
            travel);
    }

    // Arcs and biarcs register round start, flat start, round end, flat end.
    void curveCaps(std::optional<CapKind> atStart, Point ps, Point startDir, std::optional<CapKind> atEnd, Point pe,
        Point endDir)
    {
        if (atStart)
            addCap(*atStart, ps, startDir);
        if (atEnd)
            addCap(*atEnd, pe, endDir);
    }

    // The cap an end gets: only at an open end of the line, and not where the line goes on only below.
    std::optional<CapKind> terminusCap(std::size_t index, const Point& node, std::uint32_t number, CapStyle style,
        bool buttTest) const
    {
        if (options_.suppressTerminusCaps && !record_)
            return std::nullopt;
        std::optional<CapKind> kind;
        if (style == CapStyle::round)
            kind = CapKind::round;
        else if (style == CapStyle::flat && (options_.flatCapExtension > 0 || record_))
            kind = CapKind::flat;
        if (!kind || _nodeDegreeAtNode(cache_, node, number) > 1)
            return std::nullopt;
        if (buttTest && _shouldUseButtAtHigherZConnection(cache_, index, lineId_, node, zIndex_))
            return std::nullopt;
        return kind;
    }

    // A leg of a node: the segment index and the segment's other end.
    struct Leg {
        std::uint32_t index;
        const BaseSegment* segment;
        Point far;
        Point unit; // from the node's preview towards the far end's
    };

    std::int64_t stubZ(const Point& node, const Point& far, const BaseSegment& segment) const
    {
        const std::int64_t* z = in_.stubZIndices->find(StubKey{node, far});
        return z ? *z : segment.zIndex();
    }

    void nodeAt(const Point& node, const NodeSet* arcStarts)
    {
        legs_.clear();
        const std::uint32_t number = cache_.nodeNumber(node);
        for (std::uint32_t i : cache_.pointIndexAt(number)) {
            if (const BaseSegment* t = segmentOf(i))
                legs_.push_back({i, t, t->start() == node ? t->end() : t->start(), {}});
        }
        if (legs_.size() < 2)
            return;
        const Point pn = preview(node);
        if (record_) {
            RecordedNode recorded{pn, static_cast<std::uint32_t>(record_->fars.size()), 0};
            for (const Leg& leg : legs_)
                record_->fars.push_back(preview(leg.far));
            recorded.farEnd = static_cast<std::uint32_t>(record_->fars.size());
            tag_ = PieceTag{kNone, static_cast<std::uint32_t>(record_->nodes.size())};
            record_->nodes.push_back(recorded);
        } else if (options_.cullRect && !nodeVisible(pn)) {
            return;
        }
        if (LineRenderCache::containsNumber(arcStarts, number))
            return;
        for (const Leg& leg : legs_) {
            if (leg.segment->isArc())
                return;
        }
        for (Leg& leg : legs_)
            leg.unit = normalize(preview(leg.far) - pn);
        const std::span<const CornerRadiusEntry> entries = cache_.cornerRadiusEntriesAt(number);
        stubs(node, pn, entries);
        corners(node, pn, entries);
    }

    bool nodeVisible(const Point& pn) const
    {
        const Rect& r = *options_.cullRect;
        const double grow = 28 / in_.scale;
        if (pn.x >= r.left - grow && pn.x < r.right + grow && pn.y >= r.top - grow && pn.y < r.bottom + grow)
            return true;
        const double margin = paint_.strokeWidth + 16 / in_.scale;
        for (const Leg& leg : legs_) {
            if (_isPrimitiveVisible(pn, preview(leg.far), r, margin))
                return true;
        }
        return false;
    }

    void stubs(const Point& node, const Point& pn, std::span<const CornerRadiusEntry> entries)
    {
        for (std::size_t i = 0; i < legs_.size(); ++i) {
            const Leg& leg = legs_[i];
            if (leg.segment->lineId() != lineId_ || filtered(static_cast<int>(leg.index)))
                continue;
            if (stubZ(node, leg.far, *leg.segment) != zIndex_ || in_.hiddenStubs->contains(StubKey{node, leg.far}))
                continue;
            const double half = (preview(leg.far) - pn).distance() / 2;
            double smallest = 0, largest = 0;
            bool any = false;
            for (const CornerRadiusEntry& e : entries) {
                if (!(e.key.corner == node) || !(e.key.a == leg.far || e.key.b == leg.far) || !(e.radius >= 1))
                    continue;
                const double r = std::clamp(e.radius, 0.0, half);
                smallest = any ? std::min(smallest, r) : r;
                largest = any ? std::max(largest, r) : r;
                any = true;
            }
            bool through = false;
            for (std::size_t j = 0; j < legs_.size() && !through; ++j)
                through = j != i && dot(legs_[j].unit, leg.unit) < -0.95;
            const double inner = through ? 0.0 : smallest;
            const double outer = largest;
            if (!(outer > inner + 0.1 || (through && outer < 0.1)))
                continue;
            const Point from = pn + leg.unit * inner;
            const Point to = pn + leg.unit * std::max(outer, 0.0);
            tag_.legA = static_cast<int>(leg.index);
            tag_.legB = -1;
            if (!options_.customPath && meetsOtherLevel(node)) {
                drawAtOnce(linePath(from, to));
                continue;
            }
            if (!options_.customPath) {
                addPiece({MoveToOp{from}, LineToOp{to}}, from, to);
                continue;
            }
            const std::optional<Point> current = options_.customPath->currentPoint();
            if (!(current && distanceBetween(*current, from) < kMeet))
                options_.customPath->moveTo(from.x, from.y);
            options_.customPath->lineTo(to.x, to.y);
        }
    }

    // Some leg of the drawn line at the node lies on another level.
    bool meetsOtherLevel(const Point& node) const
    {
        for (const Leg& leg : legs_) {
            if (leg.segment->lineId() == lineId_ && stubZ(node, leg.far, *leg.segment) != zIndex_)
                return true;
        }
        return false;
    }

    void corners(const Point& node, const Point& pn, std::span<const CornerRadiusEntry> entries)
    {
        for (const CornerRadiusEntry& e : entries) {
            if (!(e.key.corner == node) || in_.hiddenArcs->contains(e.key) || !(e.radius >= 1))
                continue;
            const Leg* legA = nullptr;
            const Leg* legB = nullptr;
            for (const Leg& leg : legs_) {
                if (leg.far == e.key.a)
                    legA = &leg;
                if (leg.far == e.key.b)
                    legB = &leg;
            }
            if (!legA || !legB)
                continue;
            if (filtered(static_cast<int>(legA->index)) || filtered(static_cast<int>(legB->index)))
                continue;
            if (legA->segment->lineId() != lineId_)
                continue;
            const std::int64_t* zOverride = in_.arcZIndices->find(e.key);
            const std::int64_t z = zOverride ? *zOverride : std::max(legA->segment->zIndex(), legB->segment->zIndex());
            if (z != zIndex_)
                continue;
            const Point va = preview(e.key.a) - pn;
            const Point vb = preview(e.key.b) - pn;
            const double la = va.distance(), lb = vb.distance();
            const double rho = std::clamp(e.radius, 0.0, std::min(la, lb) / 2);
            const Point ua = la < 1e-4 ? Point() : va / la;
            const Point ub = lb < 1e-4 ? Point() : vb / lb;
            const double k = dot(ua, ub) + 1;
            if (k < 0.001)
                continue;
            const double c = cross(ua, ub);
            const Point from = pn + ua * rho;
            const Point to = pn + ub * rho;
            const ArcToPointOp arc{to, Radius::circular(std::abs(c) * rho / k), false, c < 0};
            tag_.legA = static_cast<int>(legA->index);
            tag_.legB = static_cast<int>(legB->index);
            if (options_.customPath || legA->segment->zIndex() == legB->segment->zIndex()) {
                addPiece({MoveToOp{from}, arc}, from, to);
            } else {
                DrawPath path;
                path.moveTo(from.x, from.y);
                path.arcToPoint(arc.end, arc.radius, arc.clockwise);
                drawAtOnce(std::move(path));
            }
        }
    }

    const CanvasPainter& painter_;
    const CanvasPainterInputs& in_;
    const std::vector<SegmentPtr>& segments_;
    DrawTarget& target_;
    std::int64_t lineId_;
    std::int64_t zIndex_;
    const LineRenderCache& cache_;
    const Paint& paint_;
    const InsertionOrderedSet<int>* filter_;
    const LinePathOptions& options_;
    Paint crossZPaint_;
    const NodeSet* arcEnds_ = nullptr;
    std::vector<DrawPathOp> ops_; // the fragments' operations, one run after the other
    std::vector<Fragment> fragments_;
    std::vector<CapRequest> caps_;
    std::vector<ContinuationRequest> continuations_;
    std::vector<Leg> legs_;
    LinePathMemo::Record* record_ = nullptr;
    PieceTag tag_;
};

// Draws a recorded line as a build with this paint, filter and options would have: the same segments
// counted, culled and kept, the same fragments stitched in the same order, the same pieces and caps.
void replayRecord(const CanvasPainter& painter, DrawTarget& target, LinePathMemo::Record& record, const Paint& paint,
    const InsertionOrderedSet<int>* filter, const LinePathOptions& options)
{
    const CanvasPainterInputs& in = painter.inputs();
    auto filtered = [&](int index) {
        return (filter && !filter->contains(index))
            || (options.excludedSegments && options.excludedSegments->contains(index));
    };
    const std::optional<Rect>& cull = options.cullRect;
    std::vector<char> segmentKept(record.segments.size(), 0);
    for (std::size_t k = 0; k < record.segments.size(); ++k) {
        const RecordedSegment& s = record.segments[k];
        if (filtered(s.index))
            continue;
        if (s.straight && cull && !_isPrimitiveVisible(s.ps, s.pe, *cull, paint.strokeWidth + 20 / in.scale)) {
            _recordLineSegment(true);
            continue;
        }
        if (!s.drawable)
            continue;
        _recordLineSegment(false);
        segmentKept[k] = 1;
    }
    std::vector<char> nodeKept(record.nodes.size(), 1);
    if (cull) {
        const double grow = 28 / in.scale;
        const double margin = paint.strokeWidth + 16 / in.scale;
        const Rect& r = *cull;
        for (std::size_t n = 0; n < record.nodes.size(); ++n) {
            const RecordedNode& node = record.nodes[n];
            const Point& pn = node.pn;
            bool visible = pn.x >= r.left - grow && pn.x < r.right + grow && pn.y >= r.top - grow && pn.y < r.bottom + grow;
            for (std::uint32_t f = node.farBegin; f < node.farEnd && !visible; ++f)
                visible = _isPrimitiveVisible(pn, record.fars[f], r, margin);
            nodeKept[n] = visible;
        }
    }
    auto kept = [&](const PieceTag& tag) {
        if (tag.segment != kNone)
            return segmentKept[tag.segment] != 0;
        if (!nodeKept[tag.node])
            return false;
        return !(tag.legA >= 0 && filtered(tag.legA)) && !(tag.legB >= 0 && filtered(tag.legB));
    };

    Paint crossZPaint = paint;
    crossZPaint.strokeCap = StrokeCap::butt;
    for (const RecordedImmediate& piece : record.immediates) {
        if (kept(piece.tag))
            target.drawPath(piece.path, crossZPaint);
    }

    std::vector<std::uint32_t> fragments;
    fragments.reserve(record.fragments.size());
    for (std::uint32_t k = 0; k < record.fragments.size(); ++k) {
        if (kept(record.fragmentTags[k]))
            fragments.push_back(k);
    }
    if (!fragments.empty()) {
        if (!record.stitched || record.stitchedFrom != fragments) {
            std::vector<Point> firsts(fragments.size()), currents(fragments.size());
            for (std::size_t k = 0; k < fragments.size(); ++k) {
                firsts[k] = record.fragments[fragments[k]].first;
                currents[k] = record.fragments[fragments[k]].current;
            }
            DrawPath stroke;
            for (std::uint32_t k : stitchOrder(firsts, currents, {})) {
                const Fragment& f = record.fragments[fragments[k]];
                stroke.appendOps(std::span<const DrawPathOp>(record.ops).subspan(f.begin, f.end - f.begin));
            }
            record.stroke = std::move(stroke);
            record.stitchedFrom = std::move(fragments);
            record.stitched = true;
        }
        if (options.continuationOverlap > 0 && !record.continuations.empty()) {
            DrawPath stroke = record.stroke;
            appendContinuations(stroke, record.continuations, options.continuationOverlap,
                [&](const ContinuationRequest& r) { return segmentKept[r.segment] && !filtered(r.lower); });
            target.drawPath(stroke, paint);
        } else {
            target.drawPath(record.stroke, paint);
        }
    }

    if (options.suppressTerminusCaps || record.caps.empty())
        return;
    const double half = paint.strokeWidth / 2;
    const double flat = options.flatCapExtension;
    std::vector<std::uint32_t> capsKept;
    for (std::uint32_t k = 0; k < record.caps.size(); ++k) {
        const CapRequest& cap = record.caps[k];
        if (segmentKept[cap.segment] && (cap.kind == CapKind::round || flat > 0))
            capsKept.push_back(k);
    }
    if (capsKept.empty())
        return;
    // The casings and the strokes of a composition ask for caps of a few widths, each again and again.
    auto cached = std::find_if(record.capPaths.begin(), record.capPaths.end(),
        [&](const LinePathMemo::Record::Caps& c) { return c.half == half && c.flatExtension == flat; });
    if (cached == record.capPaths.end()) {
        record.capPaths.push_back({half, flat, {}, DrawPath()});
        cached = record.capPaths.end() - 1;
    }
    if (cached->from != capsKept) {
        DrawPath caps;
        for (std::uint32_t k : capsKept)
            appendCap(caps, record.caps[k], half, flat);
        cached->path = std::move(caps);
        cached->from = std::move(capsKept);
    }
    Paint capPaint;
    capPaint.style = PaintStyle::fill;
    capPaint.color = paint.color;
    capPaint.blendMode = paint.blendMode;
    capPaint.antiAlias = paint.antiAlias;
    target.drawPath(cached->path, capPaint);
}

} // namespace

void _drawSegmentsForLine(const CanvasPainter& painter, DrawTarget& target, std::int64_t lineId, std::int64_t zIndex,
    const LineRenderCache& cache, const Paint& paint, const InsertionOrderedSet<int>* segmentFilter,
    const SegmentsByLineZ* segmentsByLineZ, const LinePathOptions& options)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (!in.drawArcSegments && !in.drawStraightSegments)
        return;
    if (segmentsByLineZ) {
        const std::vector<int>* candidates = segmentsByLineZ->find({lineId, zIndex});
        const std::vector<Point>* joins = cache.joinNodes({lineId, zIndex});
        if ((!candidates || candidates->empty()) && (!joins || joins->empty()))
            return;
    }
    if (options.memo && !options.customPath) {
        const LinePathMemo::Key key{lineId, zIndex, options.applyPreviewOffset};
        auto [found, added] = options.memo->records_.try_emplace(key);
        if (added) {
            found->second = std::make_unique<LinePathMemo::Record>();
            LinePathBuilder builder(painter, target, lineId, zIndex, cache, paint, nullptr, options);
            builder.recordInto(*found->second);
            builder.segmentStage(segmentsByLineZ);
            if (in.drawStraightSegments)
                builder.nodeStage();
        }
        replayRecord(painter, target, *found->second, paint, segmentFilter, options);
        return;
    }
    LinePathBuilder builder(painter, target, lineId, zIndex, cache, paint, segmentFilter, options);
    builder.segmentStage(segmentsByLineZ);
    if (in.drawStraightSegments)
        builder.nodeStage();
    builder.finish();
}

DrawPath _stitchLineFragments(const std::vector<DrawPath>& fragments)
{
    std::vector<Point> firsts(fragments.size()), currents(fragments.size());
    std::vector<char> valid(fragments.size(), 0);
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        if (fragments[k].firstPoint() && fragments[k].currentPoint()) {
            firsts[k] = *fragments[k].firstPoint();
            currents[k] = *fragments[k].currentPoint();
            valid[k] = 1;
        }
    }
    DrawPath result;
    for (std::uint32_t k : stitchOrder(firsts, currents, valid))
        result.addPath(fragments[k]);
    return result;
}

bool _isPrimitiveVisible(Point a, Point b, const Rect& rect, double margin)
{
    const double left = nanMin(a.x, b.x) - margin;
    const double right = nanMax(a.x, b.x) + margin;
    const double top = nanMin(a.y, b.y) - margin;
    const double bottom = nanMax(a.y, b.y) + margin;
    return !(right <= rect.left) && !(rect.right <= left) && !(bottom <= rect.top) && !(rect.bottom <= top);
}

void _drawSemiCircleCap(DrawTarget& target, Point center, Point direction, const Paint& paint, double radius)
{
    DrawPath path;
    appendSemiCircleCap(path, center, direction, radius);
    target.drawPath(path, paint);
}

void _drawFlatCapExtension(DrawTarget& target, Point end, Point direction, const Paint& paint, double halfWidth,
    double extension)
{
    DrawPath path;
    appendFlatCapExtension(path, end, direction, halfWidth, extension);
    target.drawPath(path, paint);
}

} // namespace vel
