// The path of one line at one z level: trimmed straights, arcs and biarcs, junction stubs and corner arcs at
// the join nodes, stitched into chains and stroked once, then the caps at the open ends.

#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "rendering/canvas_painter.h"
#include "rendering/components/lines.h"
#include "rendering/debug/render_probe.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>

namespace vel {

namespace {

// Pieces closer than this meet.
constexpr double kMeet = 0.01;

// std::min(1, NaN) gives 1 and would hide a broken coordinate. Passing the NaN on lets
// _isPrimitiveVisible treat such a piece as visible.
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

// The square around the circle, the form in which addArc takes its oval.
Rect circleRect(Point center, double radius)
{
    return {center.x - radius, center.y - radius, center.x + radius, center.y + radius};
}

enum class CapKind { round, flat };

// The direction points out of the line, away from the drawn piece. For a flat cap its length
// scales the extension, so it has to be a unit vector there.
struct CapRequest {
    CapKind kind;
    Point at;
    Point direction;
};

// One call's working state and the inputs it reads.
class LinePathBuilder {
public:
    // The painter, target, cache, paint and options are kept by reference, so they must outlive
    // the builder. The stages run in the order segmentStage, nodeStage, finish.
    LinePathBuilder(const CanvasPainter& painter, DrawTarget& target, std::int64_t lineId, std::int64_t zIndex,
        const LineRenderCache& cache, const Paint& paint, const InsertionOrderedSet<int>* filter,
        const LinePathOptions& options)
        : painter_(painter), in_(painter.inputs()), segments_(*in_.segments), target_(target), lineId_(lineId),
          zIndex_(zIndex), cache_(cache), paint_(paint), filter_(filter), options_(options)
    {
        // Stubs and corners that touch another level are stroked on their own with this copy. Butt
        // ends keep them from reaching past their end points onto the neighbouring level.
        crossZPaint_ = paint;
        crossZPaint_.strokeCap = StrokeCap::butt;
        arcEnds_ = cache.arcEndNodes(lineId);
    }

    // With an index, a missing entry means that the line has nothing at this level, so there is no
    // fallback to the full scan. Without one, every segment is tested for line and level.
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

    // Adds to the same fragments or custom path as segmentStage and runs after it, so stubs and
    // corners follow the segments in the order that stitching depends on.
    void nodeStage()
    {
        const NodeSet* arcStarts = cache_.arcStartNodes(lineId_);
        const std::vector<Point>* joins = cache_.joinNodes({lineId_, zIndex_});
        if (!joins)
            return;
        for (const Point& node : *joins)
            nodeAt(node, arcStarts);
    }

    void finish()
    {
        // With a custom path the pieces have already gone into the caller's path, and nothing is
        // drawn here.
        if (options_.customPath)
            return;
        // One stroke for all fragments keeps a translucent colour from being blended twice where
        // pieces meet or overlap.
        if (!fragments_.empty())
            target_.drawPath(_stitchLineFragments(fragments_), paint_);
        if (caps_.empty())
            return;
        // One fill paint for every cap of the call: the stroke's colour, blend mode and anti-aliasing, so
        // that caps clear along with a clearing stroke.
        Paint capPaint;
        capPaint.style = PaintStyle::fill;
        capPaint.color = paint_.color;
        capPaint.blendMode = paint_.blendMode;
        capPaint.antiAlias = paint_.antiAlias;
        const double half = paint_.strokeWidth / 2;
        for (const CapRequest& cap : caps_) {
            if (cap.kind == CapKind::round)
                _drawSemiCircleCap(target_, cap.at, cap.direction, capPaint, half);
            else
                _drawFlatCapExtension(target_, cap.at, cap.direction, capPaint, half, options_.flatCapExtension);
        }
    }

private:
    // Moves a node for drawing only. Cache, stub and corner lookups keep using the stored
    // position, since that is what their keys hold.
    Point preview(const Point& p) const { return options_.applyPreviewOffset ? painter_.previewNode(p) : p; }
    bool filtered(int index) const { return filter_ && !filter_->contains(index); }
    // Null for an index past the end as well as for an empty slot, so callers need one test.
    const BaseSegment* segmentOf(std::uint32_t index) const
    {
        return index < segments_.size() ? segments_[index].get() : nullptr;
    }

    // The stored ends become preview ends here, and the piece methods receive both: the stored
    // ones for lookups, the preview ones for drawing.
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
        // Only straights are culled by their end points, because a curve can bulge into view while
        // its chord lies outside. The margin is the stroke width plus 20 / scale: width 4 at scale
        // 2 gives 14.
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
        // Biarcs have no flag of their own. They are drawn as long as _drawSegmentsForLine has not
        // returned for both flags being off.
        case SegmentKind::biarc:
            _recordLineSegment(false);
            biarcPiece(*s.asBiarc(), ps, pe);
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
    double trimAt(const Point& node, const Point& other, double length) const
    {
        if (cache_.contains(arcEnds_, node))
            return 0.0;
        // The limit of half the length keeps the trims of the two ends from crossing: a radius of
        // 30 on a piece of length 40 trims 20. The length is that of the preview piece, while the
        // nodes are the stored ones.
        return std::clamp(segmentRadius(cache_.cornerRadiusEntries(node), node, other), 0.0, length / 2);
    }

    void straightPiece(std::size_t index, const BaseSegment& s, Point ps, Point pe)
    {
        const Point v = pe - ps;
        const double length = v.distance();
        // Leaves before the division below, which needs a usable length.
        if (length < 0.001)
            return;
        const Point d = v / length;
        // Each end is pulled in along the piece to make room for the corner arc. nodeStage draws
        // the stubs and arcs that fill the gap.
        const Point a = ps + d * trimAt(s.start(), s.end(), length);
        const Point b = pe - d * trimAt(s.end(), s.start(), length);
        if (options_.customPath) {
            options_.customPath->moveTo(a.x, a.y);
            options_.customPath->lineTo(b.x, b.y);
            return;
        }
        fragments_.push_back(linePath(a, b));
        const Point piece = b - a;
        const double pieceLength = piece.distance();
        // Two trims of half the length leave a piece of no length. Its fragment stays, but there
        // is no direction from which to build caps.
        if (!(pieceLength > 0.001))
            return;
        const Point dir = piece / pieceLength;
        const std::optional<CapKind> atStart = terminusCap(index, s.start(), s.startCap(), true);
        const std::optional<CapKind> atEnd = terminusCap(index, s.end(), s.endCap(), true);
        // Round caps are queued before flat ones here, while curveCaps goes end by end. finish
        // draws them in queue order.
        if (atStart == CapKind::round)
            caps_.push_back({CapKind::round, a, -dir});
        if (atEnd == CapKind::round)
            caps_.push_back({CapKind::round, b, dir});
        if (atStart == CapKind::flat)
            caps_.push_back({CapKind::flat, a, -dir});
        if (atEnd == CapKind::flat)
            caps_.push_back({CapKind::flat, b, dir});
    }

    // Uses the stored geometry while both ends are in place. When a preview moves an end, a new
    // arc is fitted to the moved ends with the old tangents, and a fit of radius below 1 is
    // dropped.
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
        DrawPath path;
        path.moveTo(ps.x, ps.y);
        if (curved) {
            endTangent = geometry->endTangent;
            // Bridges any gap between the segment's end and the arc's own start; the lineTo after
            // the arc does the same at the far side. Without an arc, that last lineTo alone gives
            // the chord.
            path.lineTo(geometry->start.x, geometry->start.y);
            path.arcToPoint(geometry->end, Radius::circular(geometry->radius), geometry->clockwise);
        }
        path.lineTo(pe.x, pe.y);
        if (options_.customPath) {
            options_.customPath->addPath(path);
            return;
        }
        fragments_.push_back(std::move(path));
        Point startDir, endDir;
        // An arc takes its cap directions from the tangents, a chord from its own direction. A
        // chord too short to have one gets no caps, though its fragment is already stored.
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
        curveCaps(terminusCap(index, s.start(), s.startCap(), true), ps, startDir,
            terminusCap(index, s.end(), s.endCap(), true), pe, endDir);
    }

    void biarcPiece(const BiarcSegment& s, Point ps, Point pe)
    {
        std::optional<BiarcGeometry> geometry;
        if (!options_.applyPreviewOffset || (ps == s.start() && pe == s.end())) {
            geometry = s.resolveGeometry();
        } else {
            // Compares how far the two ends moved. If both moved by (5, 0) the difference is 0 and
            // the stored shape is shifted; if only the start moved, the difference is 5 and the
            // biarc is solved anew.
            const Point ds = ps - s.start();
            const Point de = pe - s.end();
            if ((ds - de).distance() >= kMeet) {
                geometry = resolveBiarc(ps, s.entryTangent(), pe, s.exitTangent());
            } else if ((geometry = s.resolveGeometry())) {
                // Both ends moved alike: the same shape, moved.
                geometry->junction += ds;
                // Radii, angles and spans do not change under a shift, so moving the junction and
                // the centres is enough.
                geometry->center0 += ds;
                geometry->center1 += ds;
            }
        }
        // Unlike an arc, a biarc without a solution has no chord to fall back on and leaves no
        // piece and no caps.
        if (!geometry)
            return;
        DrawPath path;
        path.addArc(circleRect(geometry->center0, geometry->radius0), geometry->startAngle0, geometry->span0);
        path.addArc(circleRect(geometry->center1, geometry->radius1), geometry->startAngle1, geometry->span1);
        if (options_.customPath) {
            options_.customPath->addPath(path);
            return;
        }
        fragments_.push_back(std::move(path));
        // The angle where the second arc ends; the direction of travel there is the circle's
        // tangent, turned by the sign of the span. A start angle of 0 with a span of pi/2 ends at
        // pi/2 and travels towards (-1, 0).
        const double theta = geometry->startAngle1 + geometry->span1;
        const Point travel = geometry->span1 > 0 ? Point(-std::sin(theta), std::cos(theta))
                                                 : Point(std::sin(theta), -std::cos(theta));
        // The index 0 is a filler: terminusCap reads it only for the butt test, which is switched
        // off here.
        curveCaps(terminusCap(0, s.start(), s.startCap(), false), ps, -s.entryTangent(),
            terminusCap(0, s.end(), s.endCap(), false), pe, travel);
    }

    // Arcs and biarcs register round start, flat start, round end, flat end.
    void curveCaps(std::optional<CapKind> atStart, Point ps, Point startDir, std::optional<CapKind> atEnd, Point pe,
        Point endDir)
    {
        if (atStart)
            caps_.push_back({*atStart, ps, startDir});
        if (atEnd)
            caps_.push_back({*atEnd, pe, endDir});
    }

    // The cap an end gets: only at an open end of the line, and not where the line goes on only below.
    std::optional<CapKind> terminusCap(std::size_t index, const Point& node, CapStyle style, bool buttTest) const
    {
        if (options_.suppressTerminusCaps)
            return std::nullopt;
        std::optional<CapKind> kind;
        if (style == CapStyle::round)
            kind = CapKind::round;
        else if (style == CapStyle::flat && options_.flatCapExtension > 0)
            kind = CapKind::flat;
        // A node of degree above 1 has something attached, so it is not an open end. The degree is
        // looked up at the stored node, not the preview one.
        if (!kind || _nodeDegreeAtNode(cache_, node) > 1)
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

    // An override stored for this node and far end wins over the segment's own level, so a stub
    // can lie on another level than its segment.
    std::int64_t stubZ(const Point& node, const Point& far, const BaseSegment& segment) const
    {
        const std::int64_t* z = in_.stubZIndices->find(StubKey{node, far});
        return z ? *z : segment.zIndex();
    }

    // Prepares the legs for stubs and corners. Both need the units set below, so they must come
    // after that loop.
    void nodeAt(const Point& node, const NodeSet* arcStarts)
    {
        legs_.clear();
        // Takes in the segments of other lines too, since a corner or a straight passage may
        // involve them. stubs and corners check the line themselves.
        for (std::uint32_t i : cache_.pointIndex(node)) {
            if (const BaseSegment* t = segmentOf(i))
                legs_.push_back({i, t, t->start() == node ? t->end() : t->start(), {}});
        }
        if (legs_.size() < 2)
            return;
        const Point pn = preview(node);
        if (options_.cullRect && !nodeVisible(pn))
            return;
        // A node where an arc of the line starts, or where any leg is an arc, gets neither stubs
        // nor rounded corners.
        if (cache_.contains(arcStarts, node))
            return;
        for (const Leg& leg : legs_) {
            if (leg.segment->isArc())
                return;
        }
        for (Leg& leg : legs_)
            leg.unit = normalize(preview(leg.far) - pn);
        stubs(node, pn);
        corners(node, pn);
    }

    // First a cheap test of the node against the grown rectangle, then one of each leg, because a
    // long leg can cross the view while its node lies far outside.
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

    // Corners of different radius at one leg begin at different distances from the node. The stub
    // covers the stretch between the nearest and the furthest: radii 10 and 30 on a leg of length
    // 100 give a stub from 10 to 30.
    void stubs(const Point& node, const Point& pn)
    {
        const std::span<const CornerRadiusEntry> entries = cache_.cornerRadiusEntries(node);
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
                // Only corners at this node that use this leg count. A radius below 1, or NaN, is
                // treated as no rounding, as it is in corners.
                if (!(e.key.corner == node) || !(e.key.a == leg.far || e.key.b == leg.far) || !(e.radius >= 1))
                    continue;
                const double r = std::clamp(e.radius, 0.0, half);
                smallest = any ? std::min(smallest, r) : r;
                largest = any ? std::max(largest, r) : r;
                any = true;
            }
            // Another leg lies nearly opposite, within about 18 degrees of a straight line. The
            // stub then starts at the node itself, so that the passage has no gap.
            bool through = false;
            for (std::size_t j = 0; j < legs_.size() && !through; ++j)
                through = j != i && dot(legs_[j].unit, leg.unit) < -0.95;
            const double inner = through ? 0.0 : smallest;
            const double outer = largest;
            // With a single corner of radius 20 both distances are 20 and there is nothing to
            // fill, unless the line runs through: then the stub goes from 0 to 20. A passage
            // without rounding still gets a stub of no length at the node.
            if (!(outer > inner + 0.1 || (through && outer < 0.1)))
                continue;
            const Point from = pn + leg.unit * inner;
            const Point to = pn + leg.unit * std::max(outer, 0.0);
            // Where levels meet, the stub is stroked at once with butt ends and stays out of the
            // stitched stroke, which finish draws later.
            if (!options_.customPath && meetsOtherLevel(node)) {
                target_.drawPath(linePath(from, to), crossZPaint_);
                continue;
            }
            if (!options_.customPath) {
                fragments_.push_back(linePath(from, to));
                continue;
            }
            // Continues the caller's path if it already ends within kMeet of the stub, and starts
            // a new subpath otherwise.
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

    void corners(const Point& node, const Point& pn)
    {
        for (const CornerRadiusEntry& e : cache_.cornerRadiusEntries(node)) {
            if (!(e.key.corner == node) || in_.hiddenArcs->contains(e.key) || !(e.radius >= 1))
                continue;
            const Leg* legA = nullptr;
            const Leg* legB = nullptr;
            for (const Leg& leg : legs_) {
                // Both legs are found by their stored far ends. If two legs share a far end, the
                // later one is taken.
                if (leg.far == e.key.a)
                    legA = &leg;
                if (leg.far == e.key.b)
                    legB = &leg;
            }
            if (!legA || !legB)
                continue;
            if (filtered(static_cast<int>(legA->index)) || filtered(static_cast<int>(legB->index)))
                continue;
            // The line of leg A alone decides who draws the corner, so a corner between two lines
            // is not drawn by both.
            if (legA->segment->lineId() != lineId_)
                continue;
            const std::int64_t* zOverride = in_.arcZIndices->find(e.key);
            // Without an override the corner belongs to the higher of its legs: levels 1 and 3 put
            // it on 3, and the call for level 1 skips it.
            const std::int64_t z = zOverride ? *zOverride : std::max(legA->segment->zIndex(), legB->segment->zIndex());
            if (z != zIndex_)
                continue;
            const Point va = preview(e.key.a) - pn;
            const Point vb = preview(e.key.b) - pn;
            const double la = va.distance(), lb = vb.distance();
            // The distance from the node at which the arc leaves each leg, limited to half the
            // shorter leg.
            const double rho = std::clamp(e.radius, 0.0, std::min(la, lb) / 2);
            const Point ua = la < 1e-4 ? Point() : va / la;
            const Point ub = lb < 1e-4 ? Point() : vb / lb;
            // One plus the cosine of the angle between the legs. It nears 0 when they are
            // opposite, where there is no corner to round and the division below would blow up.
            const double k = dot(ua, ub) + 1;
            if (k < 0.001)
                continue;
            const double c = cross(ua, ub);
            const Point from = pn + ua * rho;
            DrawPath path;
            path.moveTo(from.x, from.y);
            // The radius that touches both legs at distance rho is rho * tan(angle / 2), which
            // equals rho * |sin| / (1 + cos). Legs at a right angle with rho 10 give 10 * 1 / 1 =
            // 10. The sign of the cross product picks the side.
            path.arcToPoint(pn + ub * rho, Radius::circular(std::abs(c) * rho / k), c < 0);
            if (options_.customPath)
                options_.customPath->addPath(path);
            else if (legA->segment->zIndex() == legB->segment->zIndex())
                fragments_.push_back(std::move(path));
            else
                target_.drawPath(path, crossZPaint_);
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
    // Null lets every segment pass. Otherwise it holds the indices of the segments to draw.
    const InsertionOrderedSet<int>* filter_;
    const LinePathOptions& options_;
    Paint crossZPaint_;
    const NodeSet* arcEnds_ = nullptr;
    // Kept in the order they were added, which decides how _stitchLineFragments builds its chains.
    std::vector<DrawPath> fragments_;
    std::vector<CapRequest> caps_;
    // Scratch space, refilled by nodeAt for each node.
    std::vector<Leg> legs_;
};

// Fragment ends bucketed in cells twice as wide as the meeting distance, so that the ends meeting a point
// lie in the cells touched by a square of that distance around it.
class MeetGrid {
public:
    // All ends must be added before seal, and near may be called only after it. Adding in
    // ascending fragment order is what gives the ascending order within a cell.
    void add(std::uint32_t fragment, const std::optional<Point>& at)
    {
        if (!at || !at->isFinite())
            return; // such an end meets nothing
        entries_.push_back({cells_.add(cellOf(*at)), fragment});
    }

    // Sorts the entries by cell, fragments ascending within each.
    void seal()
    {
        // A counting sort: counts go one slot up and are then summed, so that start_[c] and
        // start_[c + 1] bound the run of cell c. Counts 2, 1, 3 become 0, 2, 3, 6.
        start_.assign(cells_.size() + 1, 0);
        for (const Entry& e : entries_)
            ++start_[e.cell + 1];
        for (std::size_t c = 1; c < start_.size(); ++c)
            start_[c] += start_[c - 1];
        fragments_.resize(entries_.size());
        // A moving write position per cell, copied so that start_ keeps the bounds.
        std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
        for (const Entry& e : entries_)
            fragments_[fill[e.cell]++] = e.fragment;
    }

    // Calls visit(fragment) for the fragments whose end lies in a cell near the point (not only those within
    // the meeting distance).
    template <typename Visit>
    void near(const Point& p, Visit&& visit) const
    {
        if (!p.isFinite() || fragments_.empty())
            return;
        const Point lo = cellOf(p - Point(kReach, kReach));
        const Point hi = cellOf(p + Point(kReach, kReach));
        // The square is slightly wider than a cell, so it can touch three cells along an axis.
        for (int dy = 0; dy < 3; ++dy) {
            const double cy = lo.y + dy;
            // At huge coordinates adding 1 may no longer change a double. Stopping there avoids
            // visiting the same cell twice.
            if (cy > hi.y || (dy > 0 && cy == lo.y + dy - 1))
                break;
            for (int dx = 0; dx < 3; ++dx) {
                const double cx = lo.x + dx;
                if (cx > hi.x || (dx > 0 && cx == lo.x + dx - 1))
                    break;
                const std::uint32_t cell = cells_.find({cx, cy});
                if (cell == NodeNumbers::npos)
                    continue;
                for (std::uint32_t k = start_[cell]; k < start_[cell + 1]; ++k)
                    visit(fragments_[k]);
            }
        }
    }

private:
    static constexpr double kCell = 2 * kMeet;
    // A little more than the meeting distance, so that rounding does not leave out a cell at the
    // border. Callers do the exact test themselves.
    static constexpr double kReach = kMeet * 1.0001;

    struct Entry {
        std::uint32_t cell;
        std::uint32_t fragment;
    };

    // floor rather than truncation gives negative coordinates their own cells: -0.005 falls in
    // cell -1, not in 0.
    static Point cellOf(const Point& p) { return {std::floor(p.x / kCell), std::floor(p.y / kCell)}; }

    NodeNumbers cells_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> start_;
    std::vector<std::uint32_t> fragments_;
};

} // namespace

// Collects the pieces of the segments, then those of the nodes, and has finish stroke them and add
// the caps. With a custom path the pieces go there instead.
void _drawSegmentsForLine(const CanvasPainter& painter, DrawTarget& target, std::int64_t lineId, std::int64_t zIndex,
    const LineRenderCache& cache, const Paint& paint, const InsertionOrderedSet<int>* segmentFilter,
    const SegmentsByLineZ* segmentsByLineZ, const LinePathOptions& options)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (!in.drawArcSegments && !in.drawStraightSegments)
        return;
    // With an index, a line that has neither segments nor joins at this level is dismissed before
    // a builder is set up. Joins alone are enough to go on, since stubs and corners may lie on a
    // level without segments.
    if (segmentsByLineZ) {
        const std::vector<int>* candidates = segmentsByLineZ->find({lineId, zIndex});
        const std::vector<Point>* joins = cache.joinNodes({lineId, zIndex});
        if ((!candidates || candidates->empty()) && (!joins || joins->empty()))
            return;
    }
    LinePathBuilder builder(painter, target, lineId, zIndex, cache, paint, segmentFilter, options);
    builder.segmentStage(segmentsByLineZ);
    // Stubs and corner arcs fill the gaps of trimmed straights, so they go with that flag.
    if (in.drawStraightSegments)
        builder.nodeStage();
    builder.finish();
}

DrawPath _stitchLineFragments(const std::vector<DrawPath>& fragments)
{
    // Sweeping the untaken fragments again and again until a sweep adds nothing takes, each time, the first
    // fragment after the last one taken that fits the chain, or when the sweep ran out the first that fits
    // at all. The grids find those without sweeping.
    const auto n = static_cast<std::uint32_t>(fragments.size());
    MeetGrid firsts, currents;
    for (std::uint32_t k = 0; k < n; ++k) {
        // Paths without end points stay out of the grids, which is why consider may dereference
        // both ends unchecked.
        if (fragments[k].firstPoint() && fragments[k].currentPoint()) {
            firsts.add(k, fragments[k].firstPoint());
            currents.add(k, fragments[k].currentPoint());
        }
    }
    firsts.seal();
    currents.seal();

    DrawPath result;
    std::vector<char> taken(n, 0);
    std::deque<std::uint32_t> chain;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (taken[i])
            continue;
        taken[i] = 1;
        const DrawPath& start = fragments[i];
        // Nothing can attach to such a path, so it is passed on as it is.
        if (!start.firstPoint() || !start.currentPoint()) {
            result.addPath(start);
            continue;
        }
        chain.assign(1, i);
        Point head = *start.firstPoint();
        Point tail = *start.currentPoint();
        std::uint32_t last = i;
        while (true) {
            // The smallest fitting index above the last one taken, and the smallest of all. After
            // taking 4, candidates 2, 7 and 9 give 7; if 2 is the only one, it is taken.
            std::uint32_t after = NodeNumbers::npos, first = NodeNumbers::npos;
            auto consider = [&](std::uint32_t k) {
                if (taken[k])
                    return;
                const DrawPath& f = fragments[k];
                // A fragment fits with its start at the tail or its end at the head. None is
                // reversed, so two pieces that meet start to start stay in separate chains.
                if (!closeEnough(*f.firstPoint(), tail) && !closeEnough(*f.currentPoint(), head))
                    return;
                if (k > last && (after == NodeNumbers::npos || k < after))
                    after = k;
                if (first == NodeNumbers::npos || k < first)
                    first = k;
            };
            // A fragment may be reported by both grids or more than once, which does no harm
            // because consider only keeps minima.
            firsts.near(tail, consider);
            currents.near(head, consider);
            const std::uint32_t next = after != NodeNumbers::npos ? after : first;
            if (next == NodeNumbers::npos)
                break;
            taken[next] = 1;
            last = next;
            const DrawPath& f = fragments[next];
            // The tail is tested first, so a fragment that fits both ends, as one closing a loop
            // does, goes to the back.
            if (closeEnough(*f.firstPoint(), tail)) {
                chain.push_back(next);
                tail = *f.currentPoint();
            } else {
                chain.push_front(next);
                head = *f.firstPoint();
            }
        }
        for (std::uint32_t k : chain)
            result.addPath(fragments[k]);
    }
    return result;
}

// Compares bounding boxes, so a diagonal that merely passes a corner of the rectangle can count as
// visible, while boxes that just touch do not. The negated comparisons let NaN coordinates through
// as visible.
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
    // Half a circle starting a quarter turn before the direction, so that it bulges that way:
    // direction (1, 0) sweeps from -90 to 90 degrees.
    path.addArc(circleRect(center, radius), std::atan2(direction.y, direction.x) - std::numbers::pi / 2,
        std::numbers::pi);
    target.drawPath(path, paint);
}

void _drawFlatCapExtension(DrawTarget& target, Point end, Point direction, const Paint& paint, double halfWidth,
    double extension)
{
    // Half the width, at right angles to the direction. End (10, 0), direction (1, 0), half width
    // 2 and extension 3 give the corners (10, 2), (13, 2), (13, -2) and (10, -2).
    const Point n = Point(-direction.y, direction.x) * halfWidth;
    const Point q = end + direction * extension;
    DrawPath path;
    path.moveTo(end.x + n.x, end.y + n.y);
    path.lineTo(q.x + n.x, q.y + n.y);
    path.lineTo(q.x - n.x, q.y - n.y);
    path.lineTo(end.x - n.x, end.y - n.y);
    path.close();
    target.drawPath(path, paint);
}

} // namespace vel
