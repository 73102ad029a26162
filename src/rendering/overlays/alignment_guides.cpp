/*
 * Draws the helpers shown while editing: the snap read-out at the cursor, dots for snap
 * candidates, and dashed guides with distances. _liveSnapCandidates turns the mouse position and
 * the current edit into snap options, asks for the winner and the candidates, and keeps the last
 * result in a memo that the read-out and the dots share. The guide functions work from what the
 * caller passes or from the segments, and draw through _drawDashedGuideLine and
 * _drawGuideDistanceLabel. Coordinates are in map units; dividing by the scale gives a size that
 * stays the same on screen.
 */
#include "rendering/overlays/alignment_guides.h"

#include "json/format_double.h"
#include "models/functions/snap_candidates.h"
#include "platform/lucide_glyphs.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/draw_target.h"
#include "rendering/overlays/painter_snap.h"
#include "rendering/painter_environment.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vel {

namespace {

constexpr Color kFreeChip{0xFF8892A0u};
constexpr Color kEndGuide{0x55FF3D7Fu};

// One remembered result with all the inputs it was made from. A new input to the candidates needs
// a field here, a test in the comparison and an assignment after the build, or stale candidates
// will be shown.
struct CandidateMemo {
    // Owning pointers: while the memo holds the lists, no other list can take their address, so
    // comparing pointers is enough.
    std::shared_ptr<const std::vector<SegmentPtr>> segments;
    std::shared_ptr<const std::vector<MetroLinePtr>> lines;
    std::int64_t activeLineId = 0;
    Point cursor;
    double zoom = 0.0;
    std::optional<Point> lineStart;
    std::unordered_set<std::string> excluded;
    std::vector<Point> anchors;
    std::optional<Point> origin;
    SnapV2Values settings;
    std::optional<Rect> shown;
    LiveSnapCandidates live;
    bool valid = false;
};

CandidateMemo& candidateMemo()
{
    static auto* memo = [] {
        auto* created = new CandidateMemo();
        registerPainterStateReset("liveSnapCandidates", [created]() { *created = CandidateMemo(); });
        return created;
    }();
    return *memo;
}

Point rotated90(Point v)
{
    return Point(-v.y, v.x);
}

} // namespace

Color snapKindColor(SnapKind kind)
{
    switch (kind) {
    case SnapKind::grid:
        return Color(0xFFFF0000u);
    case SnapKind::incomingDirection:
        return Color(0xFFFF8800u);
    case SnapKind::endSnap:
        return Color(0xFFFF00FFu);
    case SnapKind::sideSnap:
        return Color(0xFF00AAFFu);
    case SnapKind::quantizedSegment:
    case SnapKind::quantizedArc:
        return Color(0xFF00CC44u);
    case SnapKind::intersection:
        return Color(0xFFFFD400u);
    }
    // Reached only by a value outside the enumerators; it gets the grid's colour.
    return Color(0xFFFF0000u);
}

// The relative luminance of the WCAG contrast rules: each channel is made linear and then
// weighted, giving 0 for black and 1 for white. Alpha plays no part.
double relativeLuminance(Color colour)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

TextStyle guideLabelStyle(Color background)
{
    TextStyle style;
    style.size = 11;
    style.weight = 600;
    style.height = 1.0;
    // Black text on light chips, white on the rest. The intersection yellow comes to about 0.68
    // and gets black; the grid red has 0.21 and gets white.
    style.colour = relativeLuminance(background) > 0.5 ? 0xFF000000u : 0xFFFFFFFFu;
    return style;
}

std::string _fmtGuideDistance(double distance)
{
    const double r = std::round(distance * 10) / 10;
    return r == std::floor(r) ? json::formatFixed(r, 0) : json::formatFixed(r, 1);
}

// Empty without a mouse position. Otherwise returns a copy of the memo's result, so the caller's
// value outlives the next computation.
std::optional<LiveSnapCandidates> _liveSnapCandidates(const CanvasPainter& painter, const std::optional<Rect>& shown)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (!in.mousePos)
        return std::nullopt;
    // From screen to map: a mouse at (500, 300) with an offset of (100, 100) and a scale of 2
    // points at (200, 100).
    const Point cursor = (*in.mousePos - in.offset) / in.scale;
    SnapOptions options;
    if (in.tool == MapTool::line) {
        if (in.linePreview)
            options.lineStart = in.linePreview->start;
    } else if (!in.movingNodePositions->empty()) {
        // Set only while exactly one node is dragged. Its far neighbours can then serve as
        // anchors; with several nodes there is no single origin.
        std::optional<Point> single;
        if (in.movingNodePositions->size() == 1)
            single = *in.movingNodePositions->begin();
        bool curved = false;
        for (const SegmentPtr& segment : *in.segments) {
            if (!segment)
                continue;
            std::optional<Point> near;
            for (const Point& node : *in.movingNodePositions) {
                // Ends count as sitting on a node within 0.01 units, as positions are matched by
                // distance and not by identity.
                if (distanceBetween(node, segment->start()) < 0.01 || distanceBetween(node, segment->end()) < 0.01) {
                    near = node;
                    break;
                }
            }
            if (!near)
                continue;
            // A segment that moves along with the drag must not offer snaps, or the node would
            // snap to its own old geometry.
            options.excludeSegmentIds.insert(segment->id());
            if (single && *near == *single) {
                // The anchor is the end that stays. Dragging a node joined by straight segments to
                // A and B gives the anchors A and B.
                if (segment->isStraight())
                    options.dragAnchors.push_back(distanceBetween(*near, segment->start()) < 0.01 ? segment->end()
                                                                                                  : segment->start());
                else
                    curved = true;
            }
        }
        // One curved segment at the node is enough to drop the anchors and the origin, even those
        // gathered from straight neighbours. It has to wait until the loop ends, since a straight
        // segment may come after the curved one.
        if (curved) {
            options.dragAnchors.clear();
            single.reset();
        }
        options.dragNodeOrigin = single;
    }
    CandidateMemo& memo = candidateMemo();
    const SnapV2Values& settings = snapV2Settings().values();
    // The lists are compared by pointer and the rest by value, without tolerance: the slightest
    // move of the cursor computes anew.
    if (memo.valid && memo.segments == in.segments && memo.lines == in.metroLines && memo.activeLineId == in.activeLineId
        && memo.cursor == cursor && memo.zoom == in.scale && memo.lineStart == options.lineStart
        && memo.excluded == options.excludeSegmentIds && memo.anchors == options.dragAnchors
        && memo.origin == options.dragNodeOrigin && memo.settings == settings && memo.shown == shown)
        return memo.live;

    // The winner comes from the engine the previews ask. The read-outs also need candidates out of reach (the
    // chip names every kind within 4 pixels of the winner), and every candidate of a segment lies on it or on
    // its side lanes: the plain engine over the segments around the winner and the shown area gives them, in
    // the order it gives them over the whole map, without its all-pairs work.
    const std::optional<SnapPoint> winner =
        documentSnap(in.segments, in.metroLines, in.activeLineId, cursor, in.scale, options).winner;
    const LineWidths widths = LineWidths::fromLines(*in.metroLines);
    const double z = snap::effectiveZoom(in.scale);
    // Half the sum of the widest line and the active one is the distance between centres at which
    // the two touch: widths of 12 and 8 give 10. A negative gap counts as 0, so it cannot shrink
    // the search.
    const double laneMax = snap::sideSnapLaneBase((widths.maxWidth() + widths.widthOf(in.activeLineId)) / 2, settings)
        + 4 * std::max(settings.sideSnapGap, 0.0);
    // Past the lanes: the on-segment test of side lanes (2 units) and the thinning of crossings (0.5 a link).
    const double margin = laneMax + 4;
    std::vector<snap::Box> areas;
    // The 4 / z matches the 4 pixels within which snapKindReadoutText names further kinds. If that
    // limit grows, this must grow with it, or kinds near the winner will be missed.
    if (winner)
        areas.push_back(snap::Box::around(winner->position, 4 / z + margin));
    if (options.lineStart)
        areas.push_back(snap::Box::around(*options.lineStart, 1));
    if (shown)
        areas.push_back(snap::Box{shown->left, shown->top, shown->right, shown->bottom}.inflated(margin + 6));
    std::vector<const SnapSegment*> near;
    if (!areas.empty())
        documentSegmentsNear(areas, near);
    // The engine takes the segments by value in one vector, so the few found are copied. With no
    // winner, line start or shown area this stays empty.
    std::vector<SnapSegment> nearby;
    nearby.reserve(near.size());
    for (const SnapSegment* segment : near)
        nearby.push_back(*segment);

    // Must come before the assignments below, which move the excluded ids and the anchors out of
    // the options.
    memo.live = LiveSnapCandidates{snapPointsV2(in.activeLineId, nearby, widths, cursor, in.scale, options, settings),
                                   cursor, winner};
    memo.segments = in.segments;
    memo.lines = in.metroLines;
    memo.activeLineId = in.activeLineId;
    memo.cursor = cursor;
    memo.zoom = in.scale;
    memo.lineStart = options.lineStart;
    memo.excluded = std::move(options.excludeSegmentIds);
    memo.anchors = std::move(options.dragAnchors);
    memo.origin = options.dragNodeOrigin;
    memo.settings = settings;
    memo.shown = shown;
    memo.valid = true;
    return memo.live;
}

// Names the winner's kind first, then each other kind once, in the order of the candidates. At a
// zoom of 2 a candidate 1.5 units away is 3 pixels off and counts; one 2.5 units away is 5 pixels
// off and does not.
std::string snapKindReadoutText(const std::vector<SnapPoint>& candidates, const std::optional<SnapPoint>& winner, double zoom)
{
    if (!winner)
        return "no snap \u2014 free";
    std::vector<SnapKind> kinds{winner->kind};
    for (const SnapPoint& c : candidates) {
        if (c.kind == winner->kind || std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end())
            continue;
        if (distanceBetween(c.position, winner->position) * zoom <= 4)
            kinds.push_back(c.kind);
    }
    std::string text;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0)
            text += "  +  ";
        text += snapKindName(kinds[i]);
    }
    return text;
}

void _drawSnapKindIndicator(const CanvasPainter& painter, DrawTarget& target, const std::vector<SnapPoint>& candidates,
                            const std::optional<SnapPoint>& winner, Point cursor)
{
    const double z = painter.inputs().scale;
    const Color chip = winner ? snapKindColor(winner->kind) : kFreeChip;
    TextSpan span;
    span.text = snapKindReadoutText(candidates, winner, z);
    span.style = guideLabelStyle(chip);
    const LabelLayoutPtr layout = layoutLabel(span);
    target.save();
    // The order matters: after the scale by 1 / z one unit is one pixel, so the shift by (14, -26)
    // and the chip's size do not change with the zoom.
    target.translate(cursor.x, cursor.y);
    target.scale(1 / z, 1 / z);
    target.translate(14, -26);
    // The label starts at (5, 3), so the extra 10 and 6 leave equal padding on opposite sides.
    target.drawRRect(RRect::fromRectAndRadius(Rect(0, 0, layout->width() + 10, layout->height() + 6), Radius::circular(3)),
                     Paint::fill(chip));
    target.drawLabel(Point(5, 3), span);
    target.restore();
}

void _drawSnapKindReadout(const CanvasPainter& painter, DrawTarget& target, const Rect& visible)
{
    // With the dots on, both read-outs ask for the same area and share one computation.
    const std::optional<Rect> shown = painter.inputs().showSnapPoints ? std::optional<Rect>(visible) : std::nullopt;
    const std::optional<LiveSnapCandidates> live = _liveSnapCandidates(painter, shown);
    if (!live)
        return;
    _drawSnapKindIndicator(painter, target, live->candidates, live->winner, live->cursor);
}

void _drawSnapDebugDots(const CanvasPainter& painter, DrawTarget& target, const Rect& visible)
{
    const std::optional<LiveSnapCandidates> live = _liveSnapCandidates(painter, visible);
    if (!live)
        return;
    const double z = painter.inputs().scale;
    if (const std::optional<SnapPoint>& winner = live->winner) {
        // The white ring is twice as wide as the coloured one over it, which leaves 0.6 pixels of
        // white on either side and sets the ring off from any background.
        target.drawCircle(winner->position, 5 / z, Paint::stroke(Color(0xFFFFFFFFu), 2.4 / z));
        target.drawCircle(winner->position, 5 / z, Paint::stroke(snapKindColor(winner->kind), 1.2 / z));
    }
    const std::string arrow = lucideGlyph("move-vertical").toStdString();
    for (const SnapPoint& c : live->candidates) {
        const Color colour = snapKindColor(c.kind);
        // The radius is in map units, so unlike the winner's ring these dots grow with the zoom.
        target.drawCircle(c.position, 1, Paint::fill(colour));
        if (!c.tangent)
            continue;
        TextSpan glyph;
        glyph.text = arrow;
        glyph.style.family = kLucideFamily;
        glyph.style.size = 6;
        glyph.style.colour = colour.argb;
        const LabelLayoutPtr layout = layoutLabel(glyph);
        target.save();
        target.translate(c.position.x, c.position.y);
        // A tangent along x gives an angle of 0 and leaves the upright arrow as it is, so the
        // arrow points across the tangent.
        target.rotate(std::atan2(c.tangent->y, c.tangent->x));
        target.drawLabel(Point(-layout->width() / 2, -layout->height() / 2), glyph);
        target.restore();
    }
}

// Fits a whole number of periods of about 7 into the length, with half a dash at each end so that
// both ends are always marked. A length of 70 gives 10 periods of 7 with dashes of 4: 0 to 2, then
// 5 to 9 and so on up to 61 to 65, and last 68 to 70. The lengths are in map units.
void _drawDashedGuideLine(DrawTarget& target, Point a, Point b, const Paint& paint)
{
    const double length = distanceBetween(a, b);
    // Also keeps the division below away from a zero length.
    if (length < 1e-6)
        return;
    const Point n = (b - a) / length;
    const double count = std::round(length / 7);
    // Lengths under 3.5 round to no period at all and are drawn solid, which also avoids dividing
    // by zero.
    if (count < 1) {
        target.drawLine(a, b, paint);
        return;
    }
    const double period = length / count;
    const double dash = period * (4.0 / 7.0);
    target.drawLine(a, a + n * (dash / 2), paint);
    // Runs count - 1 times, once for each full dash between the two half ones. With a count of 1
    // it does not run.
    for (int i = 0; i <= static_cast<int>(count) - 2; ++i) {
        const Point from = a + n * (i * period + period - dash / 2);
        target.drawLine(from, from + n * dash, paint);
    }
    target.drawLine(a + n * (length - dash / 2), b, paint);
}

void _drawGuideDistanceLabel(const CanvasPainter& painter, DrawTarget& target, Point a, Point b, Color colour)
{
    const double d = distanceBetween(a, b);
    if (d < 0.01)
        return;
    const double z = painter.inputs().scale;
    // The chip is opaque even for a translucent guide colour, so that the line beneath does not
    // show through the number.
    const Color background = withAlpha(colour, 1.0);
    TextSpan span;
    span.text = _fmtGuideDistance(d);
    span.style = guideLabelStyle(background);
    const LabelLayoutPtr layout = layoutLabel(span);
    const double w = layout->width();
    const double h = layout->height();
    const Point mid = (a + b) / 2;
    target.save();
    target.translate(mid.x, mid.y);
    target.scale(1 / z, 1 / z);
    // Centred on the middle of the line: a text of 20 by 11 gets a chip of 28 by 15 pixels.
    target.drawRRect(RRect::fromRectAndRadius(Rect(-(w + 8) / 2, -(h + 4) / 2, (w + 8) / 2, (h + 4) / 2), Radius::circular(3)),
                     Paint::fill(background));
    target.drawLabel(Point(-w / 2, -h / 2), span);
    target.restore();
}

void _drawSegmentEndGuides(const CanvasPainter& painter, DrawTarget& target, const Rect& visible)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Paint paint = Paint::stroke(kEndGuide, 3 / in.scale);
    // Grown by the 200 units of each arm, so an end outside the view still gets its cross when an
    // arm may reach in.
    const Rect area(visible.left - 200, visible.top - 200, visible.right + 200, visible.bottom + 200);
    std::unordered_set<std::uint64_t> seen;
    for (const SegmentPtr& segment : *in.segments) {
        if (!segment || in.hiddenSegmentIds->contains(segment->id()))
            continue;
        for (const Point& p : {segment->start(), segment->end()}) {
            // Negated so that NaN fails too; only coordinates within the area go on to the
            // rounding below.
            if (!(p.x >= area.left && p.x < area.right && p.y >= area.top && p.y < area.bottom))
                continue;
            // Ends that agree to a hundredth of a unit share one key: an x of 12.34 becomes 1234.
            // Joined segments would otherwise draw the translucent cross twice and make it darker.
            // Negative values wrap around, which is harmless for a key.
            const auto kx = static_cast<std::uint64_t>(std::llround(p.x * 100));
            const auto ky = static_cast<std::uint64_t>(std::llround(p.y * 100));
            if (!seen.insert(kx * 0x9E3779B97F4A7C15ull ^ (ky + 0x632BE59BD9B4E019ull)).second)
                continue;
            _drawDashedGuideLine(target, Point(p.x - 200, p.y), Point(p.x + 200, p.y), paint);
            _drawDashedGuideLine(target, Point(p.x, p.y - 200), Point(p.x, p.y + 200), paint);
        }
    }
}

// Measures from the source point to the snapped position, or between the edges of the two lines
// when the setting asks for it. Other snap kinds and snaps without a source draw nothing.
void _drawSideSnapGuide(const CanvasPainter& painter, DrawTarget& target, const SnapPoint& snapped)
{
    if (snapped.kind != SnapKind::sideSnap || !snapped.source)
        return;
    const CanvasPainterInputs& in = painter.inputs();
    const Point q = *snapped.source;
    const Point v = snapped.position - q;
    const double length = v.distance();
    if (length < 0.01)
        return;
    const Point n = v / length;
    double a = 0;
    double b = 0;
    if (snapV2Settings().sideSnapFromEdge()) {
        a = painter._getLineWidth(in.activeLineId) / 2;
        b = snapped.sourceLineId ? painter._getLineWidth(*snapped.sourceLineId) / 2 : a;
    }
    // Lines that touch or overlap have no gap to show; going on would draw the guide backwards.
    if (length - b - a <= 0.01)
        return;
    const Point from = q + n * b;
    const Point to = snapped.position - n * a;
    const Paint paint = Paint::stroke(in.canvasAlignmentGuide, 3 / in.scale);
    _drawDashedGuideLine(target, from, to, paint);
    // End ticks across the guide, 5 pixels to each side.
    const Point k = rotated90(n) * (5 / in.scale);
    target.drawLine(from - k, from + k, paint);
    target.drawLine(to - k, to + k, paint);
    _drawGuideDistanceLabel(painter, target, from, to, in.canvasAlignmentGuide);
}

void _drawAlignmentGuides(const CanvasPainter& painter, DrawTarget& target, const std::vector<AlignmentGuide>& guides)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Paint edge = Paint::stroke(withAlpha(in.canvasAlignmentGuide, 1.0), 3 / in.scale);
    const Paint other = Paint::stroke(withAlpha(in.canvasAlignmentGuide, 0.6), 3 / in.scale);
    std::vector<Rect> stroked;
    for (const AlignmentGuide& guide : guides) {
        const Paint& paint = guide.kind == AlignmentGuideKind::edge ? edge : other;
        const bool vertical = guide.orientation == AlignmentGuideOrientation::vertical;
        // The position is the fixed coordinate and start and end run along the other axis: x is
        // fixed for a vertical guide, y for a horizontal one.
        const Point a = vertical ? Point(guide.position, guide.start) : Point(guide.start, guide.position);
        const Point b = vertical ? Point(guide.position, guide.end) : Point(guide.end, guide.position);
        _drawDashedGuideLine(target, a, b, paint);
        if (guide.kind == AlignmentGuideKind::spacing)
            _drawGuideDistanceLabel(painter, target, a, b, in.canvasAlignmentGuide);
        // Several guides may name the same target. Its outline is drawn once, in the paint of the
        // first guide that names it, so the translucent paint does not build up.
        if (std::find(stroked.begin(), stroked.end(), guide.target) == stroked.end()) {
            stroked.push_back(guide.target);
            target.drawRect(guide.target, paint);
        }
    }
}

} // namespace vel
