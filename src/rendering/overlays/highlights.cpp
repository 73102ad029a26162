/*
 * Draws the interactive layer over the map: node targets and dots, hover highlights on stubs and
 * corners, the ghost station, and previews of lines and bevels. The drawing functions read the
 * tool, pointer, hover and selection from `painter.inputs()`, and those that need the segments at
 * a node find them through the point index of the frame's line cache. Lookups that cost a pass
 * over stations or nodes are kept process-wide and rebuilt when the list or line cache they came
 * from is replaced. Sizes meant to hold steady on screen are divided by the zoom, since drawing
 * happens in world units. Idle node targets take a faster path through a pre-rendered sprite,
 * while hovered and selected ones are drawn shape by shape.
 */
#include "rendering/overlays/highlights.h"

#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "models/functions/station_metrics.h"
#include "provider/spatial_grid.h"
#include "rendering/background/background.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/image_decoding.h"
#include "rendering/lines/lines.h"
#include "rendering/lines/lines_v2.h"
#include "rendering/overlays/alignment_guides.h"
#include "rendering/overlays/painter_snap.h"
#include "rendering/overlays/station_feedback.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/stations/station_shapes.h"
#include "rendering/tiles/qt_tiles.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

namespace vel {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr Color kDeleteColor{0xFFFF7777u};
constexpr Color kHoverColor{0xFFAADDFFu};
constexpr Color kTargetColor{0xFFE0A800u};
constexpr Color kTargetHoverColor{0xFFFFD24Au};
constexpr Color kWhite{0xFFFFFFFFu};
constexpr Color kGhostPlain{0xFF444466u};
// The six dashes start 60 degrees apart, so each is followed by a gap of 21 degrees.
constexpr double kDashSweep = 0.6806784082777885; // 39 degrees

// Vectors shorter than 1e-4 become zero instead of being divided by a tiny length. A dot product
// with the result is then 0, which callers read as "no direction".
Point normalised(Point v)
{
    const double len = v.distance();
    return len < 1e-4 ? Point(0, 0) : v / len;
}

Rect circleRect(Point c, double r)
{
    return Rect(c.x - r, c.y - r, c.x + r, c.y + r);
}

// Highlights call this twice over the same shape: white at width 8, then the colour at width 6,
// which leaves a white rim of 1 unit on each side.
Paint roundStroke(Color colour, double width, StrokeJoin join)
{
    Paint p = Paint::stroke(colour, width);
    p.strokeCap = StrokeCap::round;
    p.strokeJoin = join;
    return p;
}

// ---- Process-wide lookups kept by the identity of the lists they are made from ----

// The positions of the stations, for "a station sits on this node".
struct StationNodes {
    // Owning the list keeps its address from being reused, so comparing pointers is enough to tell
    // whether the positions still belong to it.
    std::shared_ptr<const std::vector<StationDataPtr>> stations;
    std::unordered_set<Point, PointHash> positions;
};

// The set is rebuilt only when the inputs carry a different list object. A moved station therefore
// has to arrive in a new list; an edit inside the same one would go unnoticed here.
const std::unordered_set<Point, PointHash>& stationNodes(const CanvasPainterInputs& in)
{
    // Created on first use and never freed, so the pointer captured by the reset hook stays valid
    // for the whole process.
    static auto* cache = [] {
        auto* created = new StationNodes();
        registerPainterStateReset("stationNodes", [created]() { *created = StationNodes(); });
        return created;
    }();
    if (cache->stations != in.stations) {
        cache->stations = in.stations;
        cache->positions.clear();
        cache->positions.reserve(in.stations->size());
        for (const StationDataPtr& s : *in.stations) {
            // Stations that share a position collapse into one entry, as only the question "is
            // there one here" is asked.
            if (s)
                cache->positions.insert(s->position);
        }
    }
    return cache->positions;
}

// The point index's keys on a grid, for culling targets to the view.
constexpr double kNodeGridCell = 40.0;

struct NodeGrid {
    // Weak, so that the grid does not keep a replaced line cache alive. The address beside it
    // serves for the quick comparison.
    std::weak_ptr<const LineRenderCache> source;
    const LineRenderCache* address = nullptr;
    SpatialGrid grid{kNodeGridCell};
};

const SpatialGrid& nodeGrid(const std::shared_ptr<const LineRenderCache>& lines)
{
    static auto* cache = [] {
        auto* created = new NodeGrid();
        registerPainterStateReset("nodeGrid", [created]() { *created = NodeGrid(); });
        return created;
    }();
    // The address alone could match a new cache placed where a freed one stood; the expired weak
    // pointer catches that case.
    if (cache->address != lines.get() || cache->source.expired()) {
        cache->source = lines;
        cache->address = lines.get();
        cache->grid = SpatialGrid(kNodeGridCell);
        // Each node goes in as a box of no size under its point-index number, so query results can
        // be used directly with `pointIndexKey` and with the flags of `stationKeys`.
        for (std::size_t k = 0; k < lines->pointIndexSize(); ++k)
            cache->grid.insert(k, GridBox::around(lines->pointIndexKey(k), 0));
    }
    return cache->grid;
}

// For each key of the point index: whether a station stands there (no target is drawn on it).
struct StationKeys {
    std::weak_ptr<const LineRenderCache> source;
    const LineRenderCache* address = nullptr;
    std::shared_ptr<const std::vector<StationDataPtr>> stations;
    // Parallel to the point index: entry k belongs to `pointIndexKey(k)`.
    std::vector<char> flags;
};

const std::vector<char>& stationKeys(const CanvasPainterInputs& in, const std::shared_ptr<const LineRenderCache>& lines)
{
    static auto* cache = [] {
        auto* created = new StationKeys();
        registerPainterStateReset("stationKeys", [created]() { *created = StationKeys(); });
        return created;
    }();
    // The flags join two sources, so a change of either the line cache or the station list makes
    // them stale.
    if (cache->address != lines.get() || cache->source.expired() || cache->stations != in.stations) {
        cache->source = lines;
        cache->address = lines.get();
        cache->stations = in.stations;
        const std::unordered_set<Point, PointHash>& stations = stationNodes(in);
        cache->flags.assign(lines->pointIndexSize(), 0);
        for (std::size_t k = 0; k < lines->pointIndexSize(); ++k)
            cache->flags[k] = stations.contains(lines->pointIndexKey(k)) ? 1 : 0;
    }
    return cache->flags;
}

// A sprite cut down to the pixels it colours, and where its centre went.
struct CroppedSprite {
    QImage image;
    // The centre of the uncropped sprite, measured from the cropped image's top-left corner, so a
    // stamp still lands centred on its node.
    QPointF anchor;
};

// With a sprite 40 pixels wide whose ink begins at column 6, the anchor's x is 20 - 6 = 14. A
// sprite without ink gives a null image.
CroppedSprite cropToInk(const QImage& sprite)
{
    const std::optional<QRect> ink = opaqueBounds(sprite);
    if (!ink)
        return {QImage(), QPointF()};
    return {sprite.copy(*ink), QPointF(sprite.width() / 2.0 - ink->left(), sprite.height() / 2.0 - ink->top())};
}

struct ShadowSprites {
    // Keyed by the scale in thousandths, rounded, so zooms that differ by less than that can share
    // a sprite.
    std::unordered_map<std::int64_t, QImage> byScale;
};

ShadowSprites& shadowSprites()
{
    static auto* cache = [] {
        auto* created = new ShadowSprites();
        registerPainterStateReset("nodeTargetShadows", [created]() { created->byScale.clear(); });
        return created;
    }();
    return *cache;
}

// The disc's radius of 5.2 k plus three times the blur's 3.2 k, which leaves room for the blur to
// fade out: 14.8 world units at k = 1. The sprite's size and the rectangle it is drawn into both
// come from this, so they have to change together.
double shadowReach(double k)
{
    return 5.2 * k + 3 * 3.2 * k;
}

// ---- Highlights ----

Color highlightColour(const CanvasPainter& painter, const BaseSegment* hovered)
{
    const CanvasPainterInputs& in = painter.inputs();
    // The delete colour wins over the hovered line's own colour, so the tool's effect shows
    // whatever line is under the pointer.
    if (in.tool == MapTool::delete_)
        return kDeleteColor;
    if (hovered)
        return withAlpha(painter._getLineColor(hovered->lineId()), 0.5);
    return kHoverColor;
}

// Without a line cache the span is empty, so callers can loop over it with no check of their own.
std::span<const std::uint32_t> segmentsAt(const PaintFrame& frame, Point node)
{
    if (!frame.lineCache)
        return {};
    return frame.lineCache->pointIndex(node);
}

// The index comes from the frame's line cache but the list from the inputs, so a number past the
// end gives null, just as an empty slot does. Callers skip both.
const BaseSegment* segmentAt(const CanvasPainterInputs& in, std::uint32_t index)
{
    return index < in.segments->size() ? (*in.segments)[index].get() : nullptr;
}

// Highlights the part of the edge a-b near node a that lies between the shortest and the longest
// corner trim there. If another segment runs straight on through a, the part starts at the node
// itself.
void drawStubHighlight(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Point a = in.hoveredStub->a;
    const Point b = in.hoveredStub->b;
    const Point n = normalised(b - a);
    const std::span<const std::uint32_t> at = segmentsAt(frame, a);
    const BaseSegment* hovered = nullptr;
    bool straightThrough = false;
    for (std::uint32_t i : at) {
        const BaseSegment* s = segmentAt(in, i);
        if (!s)
            continue;
        // The edge may be stored in either direction. The first match supplies the highlight's
        // line colour.
        if (!hovered && ((s->start() == a && s->end() == b) || (s->start() == b && s->end() == a)))
            hovered = s;
        const Point far = s->start() == a ? s->end() : s->start();
        // A cosine below -0.95 means the other segment leaves a within about 18 degrees of
        // directly opposite b.
        if (dot(normalised(far - a), n) < -0.95)
            straightThrough = true;
    }
    const double len = (b - a).distance();
    std::vector<double> trims;
    // Only corners at a with b as one of their arms trim this edge. Each trim is capped at half
    // the edge, leaving the other half to the corner at b.
    for (const auto& [key, radius] : *in.cornerRadii) {
        if (key.corner == a && (key.a == b || key.b == b) && radius >= 1)
            trims.push_back(std::clamp(radius, 0.0, len / 2));
    }
    // Keeps the minimum and maximum below defined when no corner trims the edge.
    if (trims.empty())
        trims.push_back(0);
    const double lo = *std::min_element(trims.begin(), trims.end());
    const double hi = std::max(*std::max_element(trims.begin(), trims.end()), 0.0);
    const double start = straightThrough ? 0.0 : lo;
    const double end = hi;
    // Trims of 10 and 30 highlight the stretch from 10 to 30, or from 0 to 30 when the line runs
    // straight through. A single trim without a straight run gives start = end and draws nothing.
    // A straight run with no trims passes by the second test, with both ends of the line at the
    // node.
    if (!(end > start + 0.1 || (straightThrough && end < 0.1)))
        return;
    const Point p = a + n * start;
    const Point q = a + n * end;
    target.drawLine(p, q, roundStroke(kWhite, 8, StrokeJoin::round));
    target.drawLine(p, q, roundStroke(highlightColour(painter, hovered), 6, StrokeJoin::miter));
}

// Rebuilds the rounded corner from its key and its entry in `cornerRadii`, and strokes it as one
// arc. A hover whose key is no longer in the map draws nothing.
void drawCornerHighlight(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    const CanvasPainterInputs& in = painter.inputs();
    const JunctionKey& key = *in.hoveredArc;
    const auto found = in.cornerRadii->find(key);
    if (found == in.cornerRadii->end())
        return;
    const Point c = key.corner;
    const BaseSegment* hovered = nullptr;
    for (std::uint32_t i : segmentsAt(frame, c)) {
        const BaseSegment* s = segmentAt(in, i);
        if (!s)
            continue;
        const Point far = s->start() == c ? s->end() : s->start();
        // Any segment from the corner to one of the two arm ends will do, as it is only needed for
        // the colour.
        if (far == key.a || far == key.b) {
            hovered = s;
            break;
        }
    }
    // This is the distance from the corner to each end of the arc, not the arc's radius. It is
    // capped at half the shorter arm; below 1 the corner counts as sharp.
    const double t = std::clamp(found->second, 0.0, std::min((key.a - c).distance(), (key.b - c).distance()) / 2);
    if (t < 1)
        return;
    const Point u = normalised(key.a - c);
    const Point v = normalised(key.b - c);
    // One plus the cosine of the angle between the arms. It nears 0 when they point in opposite
    // directions, where the radius below would grow without limit.
    const double g = dot(u, v) + 1;
    if (g < 0.001)
        return;
    const double crossUV = cross(u, v);
    const Point p1 = c + u * t;
    const Point p2 = c + v * t;
    DrawPath path;
    path.moveTo(p1.x, p1.y);
    // The circle touching both arms at distance t has radius t * sin / (1 + cos), which is t *
    // tan(angle / 2). A right angle gives exactly t; arms 60 degrees apart give about 0.58 t. The
    // sign of the cross product picks the turn that bends the arc towards the corner, whichever
    // arm comes first.
    path.arcToPoint(p2, Radius::circular(t * std::abs(crossUV) / g), crossUV < 0);
    target.drawPath(path, roundStroke(kWhite, 8, StrokeJoin::round));
    target.drawPath(path, roundStroke(highlightColour(painter, hovered), 6, StrokeJoin::miter));
}

// Strokes a preview path as the line would be drawn.
void strokePreview(const CanvasPainter& painter, DrawTarget& target, const DrawPath& path, const MetroLine& line, Color colour)
{
    _drawStyledPath(painter, target, path, line, colour);
}

// The canvas size counts cells of 10 world units and the far edges are excluded: a width of 100
// accepts x from 0 up to, but not including, 1000.
bool canvasContains(const CanvasPainterInputs& in, Point p)
{
    return in.canvasUnbounded
        || (p.x >= 0 && p.y >= 0 && p.x < in.canvasWidth * 10.0 && p.y < in.canvasHeight * 10.0);
}

// Shows the station that a click would suggest at the snapped pointer. A provisional station is
// filled with the lines found at that point, then measured by the same ring and padding functions
// that take real stations.
void drawGhostStation(const CanvasPainter& painter, DrawTarget& target, Point cursor)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Point p = documentSnap(in.segments, in.metroLines, in.activeLineId, cursor, in.scale).snapped.position;
    if (!canvasContains(in, p))
        return;
    StationData provisional;
    provisional.position = p;
    provisional.titleFollowsName = false;
    for (const SegmentPtr& segment : *in.segments) {
        if (!segment)
            continue;
        // The end-point tests accept exact hits; the distance test adds points within 0.1 units of
        // the straight line between the ends.
        const bool on = segment->start() == p || segment->end() == p
            || distToSegment(p, segment->start(), segment->end()) < 0.1;
        // A line with two segments meeting at the point must count once, otherwise the single-line
        // colour below would not be chosen.
        if (on && std::find(provisional.lineIds.begin(), provisional.lineIds.end(), segment->lineId())
                == provisional.lineIds.end())
            provisional.lineIds.push_back(segment->lineId());
    }
    const StationRingGeometry ring = getStationRingGeometry(provisional, *in.metroLines);
    const double size = ring.ringSize;
    const double padding = getStationPaddingWidth(provisional, *in.metroLines);
    // Exactly one line lends its colour. With none or several there is no single one to pick, so
    // the neutral ghost colour is used.
    const Color colour = withAlpha(provisional.lineIds.size() == 1 ? painter._getLineColor(provisional.lineIds.front())
                                                                     : kGhostPlain,
                                   0.55);
    const std::optional<double> angle = painterHooks().stationInnerBlobRotationAngle(painter, provisional, p);
    // The order matters: the padding stroke and the fill go down first, as the ring drawn before
    // them would be covered.
    const auto draw = [&](const RRect& shape) {
        target.drawRRect(shape, Paint::stroke(withAlpha(kWhite, 0.5), padding));
        target.drawRRect(shape, Paint::fill(withAlpha(kWhite, 0.5)));
        target.drawRRect(shape, Paint::stroke(colour, ring.strokeWidth));
    };
    // The shape is built around the origin and moved into place, so that the rotation turns it
    // about its own centre and not about the world's origin.
    if (angle) {
        target.save();
        target.translate(p.x, p.y);
        target.rotate(*angle);
        draw(RRect::fromRectAndRadius(circleRect(Point(0, 0), size / 2), Radius::circular(0.3 * size)));
        target.restore();
    } else {
        draw(RRect::fromRectAndRadius(circleRect(p, size / 2), Radius::circular(0.3 * size)));
    }
}

// The idle target at device resolution: the shadow, the six dashes at the frame's phase and the dot.
QImage idleTargetSprite(double k, double devicePixels, double offset, const QImage& shadow, Color ring, Color dot)
{
    // Has to stay the same formula as `idleReach` in `_drawSelectNodeTargets`, which sets the
    // rectangle this sprite is drawn into. At k = 1 it is max(14.8, 10.1) = 14.8, so one device
    // pixel per unit gives a side of 30 pixels.
    const double reach = std::max(shadowReach(k), 7.6 * k + 1.5 * k + 1);
    const int side = std::max(2, static_cast<int>(std::ceil(2 * reach * devicePixels)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double c = side / 2.0;
    const double shadowSide = 2 * shadowReach(k) * devicePixels;
    // The target rectangle has a fractional size while the shadow image was rounded up to whole
    // pixels, hence the smooth transform set above.
    p.drawImage(QRectF(c - shadowSide / 2, c - shadowSide / 2, shadowSide, shadowSide), shadow);
    QPen pen(QColor::fromRgba(ring.argb));
    pen.setWidthF(3 * k * devicePixels);
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double r = 7.6 * k * devicePixels;
    const QRectF oval(c - r, c - r, 2 * r, 2 * r);
    for (int i = 0; i < 6; ++i) {
        // Qt counts degrees anticlockwise; the dashes run clockwise on screen from their start.
        const double start = (i * kPi / 3 + offset) * 180 / kPi;
        // `drawArc` takes sixteenths of a degree, so the sweep of 39 degrees becomes -624, the
        // minus making it clockwise.
        p.drawArc(oval, static_cast<int>(std::lround(-start * 16)), static_cast<int>(std::lround(-kDashSweep * 180 / kPi * 16)));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(dot.argb));
    const double d = 4.6 * k * devicePixels;
    p.drawEllipse(QPointF(c, c), d, d);
    return image;
}

} // namespace

// Falls back in steps, so a preview can be styled even for an unknown id: the line itself, else
// the first line present, else a plain default. Only the last step carries the requested id; the
// first line keeps its own.
MetroLine previewLine(const CanvasPainter& painter, std::int64_t lineId)
{
    const std::vector<MetroLinePtr>& lines = *painter.inputs().metroLines;
    const MetroLine* first = nullptr;
    for (const MetroLinePtr& line : lines) {
        if (!line)
            continue;
        if (line->id == lineId)
            return *line;
        if (!first)
            first = line.get();
    }
    if (first)
        return *first;
    MetroLine fallback;
    fallback.id = lineId;
    fallback.width = kDefaultLineWidth;
    fallback.padding = kDefaultLinePadding;
    fallback.color = kFallbackLineColor;
    fallback.style = LineStyle::single;
    return fallback;
}

// Tries the most specific shape first: a single arc with optional straight lead-in and exit, then
// a biarc, then a straight line. Without a preview there is no path, even if arc data is set.
std::optional<DrawPath> pendingLinePath(const CanvasPainterInputs& in)
{
    if (!in.linePreview)
        return std::nullopt;
    const Point start = in.linePreview->start;
    const Point end = in.linePreview->end;
    DrawPath path;
    if (in.linePreviewSingleArc) {
        const ArcPreview& arc = *in.linePreviewSingleArc;
        const Rect square = circleRect(arc.center, arc.radius);
        if (in.linePreviewArcEntry) {
            path.moveTo(start.x, start.y);
            path.lineTo(in.linePreviewArcEntry->x, in.linePreviewArcEntry->y);
            // Joined to the lead-in: a gap between the two is bridged.
            const Point arcStart = pointAtAngle(square, arc.startAngle);
            if (!closeEnough(arcStart, *in.linePreviewArcEntry))
                path.lineTo(arcStart.x, arcStart.y);
        }
        path.addArc(square, arc.startAngle, arc.sweep);
        // The exit point itself is not used, only its presence: the straight part runs from where
        // the arc ends to the preview's end.
        if (in.linePreviewArcExit)
            path.lineTo(end.x, end.y);
    } else if (in.linePreviewBiarc) {
        const BiarcData& b = *in.linePreviewBiarc;
        path.moveTo(b.p0.x, b.p0.y);
        // The sign of a span gives the turning direction, and a span beyond half a circle asks for
        // the larger of the two arcs that fit the same end points and radius.
        path.arcToPoint(b.pm, Radius::circular(b.radius0), b.span0 > 0, std::abs(b.span0) > kPi);
        path.arcToPoint(b.p1, Radius::circular(b.radius1), b.span1 > 0, std::abs(b.span1) > kPi);
    } else {
        path.moveTo(start.x, start.y);
        path.lineTo(end.x, end.y);
    }
    return path;
}

// The shadow depends only on k times the device pixels per unit. Below zoom 1 the caller's k is 1
// / zoom, so the product stays at the pixel ratio: zoom 0.5 and ratio 2 give 2 * 1 = 2. All
// zoomed-out views with one ratio therefore share a sprite, while zooming in makes new ones.
QImage nodeTargetShadowSprite(double k, double devicePixels)
{
    const double scale = k * devicePixels;
    const std::int64_t key = std::llround(scale * 1000);
    ShadowSprites& sprites = shadowSprites();
    if (auto it = sprites.byScale.find(key); it != sprites.byScale.end())
        return it->second;
    const double reach = shadowReach(k) * devicePixels;
    const int side = std::max(2, static_cast<int>(std::ceil(2 * reach)));
    std::vector<float> plane(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0.0f);
    const double c = side / 2.0;
    const double r = 5.2 * scale;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // Coverage of the disc by 4 x 4 samples per pixel.
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const double dx = x + (sx + 0.5) / 4 - c;
                    const double dy = y + (sy + 0.5) / 4 - c;
                    inside += dx * dx + dy * dy <= r * r;
                }
            }
            plane[static_cast<std::size_t>(y) * side + x] = inside / 16.0f;
        }
    }
    // Must use the same 3.2 as `shadowReach`, or the blurred edge would no longer fit the sprite
    // as planned.
    gaussianBlurCoverage(plane, side, side, 3.2 * scale);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // Full coverage becomes 30 percent black, an alpha of about 77. Black keeps its colour
            // channels at 0 for any alpha, so the value already suits the premultiplied format.
            const int a = static_cast<int>(std::lround(std::clamp(plane[static_cast<std::size_t>(y) * side + x], 0.0f, 1.0f) * 0.3f * 255));
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    // Continuous zooming would otherwise add sprites without end. Images already handed out
    // survive the clearing, because QImage shares its pixels by reference count.
    if (sprites.byScale.size() > 16)
        sprites.byScale.clear();
    sprites.byScale.emplace(key, image);
    return image;
}

// Draws a target on each visible node that has no station, in the select tool and never in an
// export. Culling first yields a list of point-index numbers; idle nodes are then stamped from a
// sprite where the target has a raw canvas, and the others are drawn in full.
void _drawSelectNodeTargets(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.tool != MapTool::select || in.isExport || !frame.lineCache)
        return;
    const LineRenderCache& lines = *frame.lineCache;
    if (lines.pointIndexSize() == 0)
        return;
    const double z = in.scale;
    // Below zoom 1 the targets grow in world units to keep their size on screen: at zoom 0.5, k is
    // 2 and the ring radius 15.2 units, still 7.6 pixels. From zoom 1 up they scale with the map.
    const double k = z >= 1 ? 1.0 : 1.0 / z;
    const double phase = effectiveNodeTargetDashPhase(painter);
    // Maps the sine to 0..1, which drives the breathing radius and the tint of selected nodes.
    const double p = (std::sin(phase) + 1) / 2;
    // Six equal dashes look the same after every 60 degrees, so the phase is reduced to that
    // range. `fmod` keeps the sign of its input, hence the correction for negative phases.
    double offset = std::fmod(phase, kPi / 3);
    if (offset < 0)
        offset += kPi / 3;
    const Color accent = in.canvasSelectionAccent;

    // Everything that does not depend on the node, once.
    const QImage shadow = nodeTargetShadowSprite(k, z * in.rasterPixelRatio);
    const double reach = shadowReach(k);
    Paint shadowPaint = Paint::fill(kWhite);
    shadowPaint.filterQuality = FilterQuality::low;
    const Rect shadowSource(0, 0, shadow.width(), shadow.height());
    const double ringRadius = 7.6 * k;
    const double breathing = 7.6 * k + 0.9 * p * k;
    const auto ringPaint = [&](Color c) {
        Paint paint = Paint::stroke(c, 3 * k);
        return paint;
    };
    const Paint idleRing = ringPaint(withAlpha(kTargetColor, 0.95));
    const Paint idleDot = Paint::fill(withAlpha(kTargetColor, 0.95));
    const Paint hoverRing = ringPaint(kTargetHoverColor);
    const Paint hoverDot = Paint::fill(kTargetHoverColor);
    const Paint selectedRing = ringPaint(lerpColor(accent, kWhite, 0.4 * (0.85 * p + 0.1)));
    const Paint selectedDot = Paint::fill(lerpColor(accent, kWhite, 0.28));
    const Paint bothRing = ringPaint(lerpColor(accent, kWhite, 0.55));
    const Paint bothDot = Paint::fill(lerpColor(accent, kWhite, 0.4));
    DrawPath dashes;
    // Built around the origin once and translated to each node when drawn.
    for (int i = 0; i < 6; ++i)
        dashes.addArc(circleRect(Point(0, 0), ringRadius), i * kPi / 3 + offset, kDashSweep);

    const std::vector<char>& stations = stationKeys(in, frame.lineCache);
    const Rect& view = frame.active;
    // Two device pixels more: a stamp's corner is rounded to the pixel and its side to whole pixels.
    const double margin = std::max(reach, ringRadius + 2 * k) + 2 / std::max(1e-9, z * in.rasterPixelRatio);
    const GridBox box{view.left - margin, view.top - margin, view.right + margin, view.bottom + margin};
    const auto inBox = [&box](Point n) { return n.x >= box.minX && n.x <= box.maxX && n.y >= box.minY && n.y <= box.maxY; };
    std::vector<std::size_t> visible;
    // A box test costs a fraction of a grid cell's lookup: a view over many cells culls node by node, in
    // index order, without the grid's sort.
    const double cells = ((box.maxX - box.minX) / kNodeGridCell + 1) * ((box.maxY - box.minY) / kNodeGridCell + 1);
    // A view of 800 by 400 units, margin included, spans (20 + 1) * (10 + 1) = 231 cells. Times 8
    // that is 1848, so a map with fewer nodes than this is scanned directly and a larger one goes
    // through the grid.
    if (cells * 8 > static_cast<double>(lines.pointIndexSize())) {
        visible.reserve(lines.pointIndexSize());
        for (std::size_t keyIndex = 0; keyIndex < lines.pointIndexSize(); ++keyIndex) {
            if (!stations[keyIndex] && inBox(lines.pointIndexKey(keyIndex)))
                visible.push_back(keyIndex);
        }
    } else {
        nodeGrid(frame.lineCache).query(box, visible);
        // The grid answers by cell and may return nodes just outside the box, so the exact test is
        // applied here as well.
        std::erase_if(visible, [&](std::size_t keyIndex) { return stations[keyIndex] || !inBox(lines.pointIndexKey(keyIndex)); });
    }
    // Only a node inside the selection's bounds can be selected: most nodes skip the set lookup.
    Rect selectedBounds(1, 1, 0, 0);
    // With an empty selection the bounds stay inverted, left 1 and right 0, so no node passes the
    // test. Otherwise they start from infinities for the first node to replace.
    if (!in.selectedNodes->empty()) {
        constexpr double inf = std::numeric_limits<double>::infinity();
        selectedBounds = Rect(inf, inf, -inf, -inf);
        for (const Point& n : *in.selectedNodes) {
            selectedBounds.left = std::min(selectedBounds.left, n.x);
            selectedBounds.top = std::min(selectedBounds.top, n.y);
            selectedBounds.right = std::max(selectedBounds.right, n.x);
            selectedBounds.bottom = std::max(selectedBounds.bottom, n.y);
        }
    }
    // On screen the idle target (shadow, dashes and dot) is drawn once per frame into a sprite at device
    // resolution and stamped on every idle node; a raster canvas blits runs of idle nodes unscaled.
    const bool stamped = target.rawCanvas() != nullptr;
    // Null when there is no raw canvas or it is of another kind. In the second case the sprite is
    // still used, but drawn node by node.
    auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas());
    const QImage idle = stamped ? idleTargetSprite(k, z * in.rasterPixelRatio, offset, shadow, idleRing.color, idleDot.color)
                                : QImage();
    const double idleReach = std::max(reach, ringRadius + 1.5 * k + 1);
    Paint stampPaint = Paint::fill(kWhite);
    stampPaint.filterQuality = FilterQuality::none;
    const Rect idleSource(0, 0, idle.width(), idle.height());
    const CroppedSprite idleCropped = raster ? cropToInk(idle) : CroppedSprite{};
    std::vector<Point> idleRun;
    // Dereferences `raster`, so each call is guarded by it. If the canvas declines the batch, the
    // same nodes are drawn one at a time from the uncropped sprite.
    const auto flushIdle = [&] {
        if (idleRun.empty())
            return;
        if (!raster->stampImage(idleCropped.image, idleCropped.anchor, idleRun)) {
            for (const Point& n : idleRun)
                target.drawImageRect(idle, idleSource, circleRect(n, idleReach), stampPaint);
        }
        idleRun.clear();
    };
    for (std::size_t keyIndex : visible) {
        const Point n = lines.pointIndexKey(keyIndex);
        const bool hovered = in.hoveredNode && *in.hoveredNode == n;
        const bool selected = n.x >= selectedBounds.left && n.x <= selectedBounds.right && n.y >= selectedBounds.top
            && n.y <= selectedBounds.bottom && in.selectedNodes->contains(n);
        if (stamped && !hovered && !selected) {
            if (raster)
                idleRun.push_back(n);
            else
                target.drawImageRect(idle, idleSource, circleRect(n, idleReach), stampPaint);
            continue;
        }
        // The waiting idle nodes come earlier in the order, so they are painted before this one;
        // overlapping targets then stack the same way as without batching.
        if (raster)
            flushIdle();
        target.drawImageRect(shadow, shadowSource, circleRect(n, reach), shadowPaint);
        const Paint* dot = &idleDot;
        if (selected && hovered) {
            target.drawCircle(n, breathing, bothRing);
            dot = &bothDot;
        } else if (hovered) {
            target.drawCircle(n, ringRadius, hoverRing);
            dot = &hoverDot;
        } else if (selected) {
            target.drawCircle(n, breathing, selectedRing);
            dot = &selectedDot;
        } else {
            // Reached only without a raw canvas, where idle targets are drawn as shapes instead of
            // being stamped.
            target.save();
            target.translate(n.x, n.y);
            target.drawPath(dashes, idleRing);
            target.restore();
        }
        target.drawCircle(n, 4.6 * k, *dot);
    }
    // Idle nodes after the last hovered or selected one are still waiting in the run.
    if (raster)
        flushIdle();
}

// Node targets go down first, so the stub, corner and pending-line previews lie over them. Of
// `previewPaint` only the colour is used; width and style come from the preview line.
void _drawHighlights(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Paint& previewPaint)
{
    const CanvasPainterInputs& in = painter.inputs();
    _drawSelectNodeTargets(painter, target, frame);
    if (in.hoveredStub)
        drawStubHighlight(painter, target, frame);
    if (in.hoveredArc)
        drawCornerHighlight(painter, target, frame);
    if (const std::optional<DrawPath> path = pendingLinePath(in))
        strokePreview(painter, target, *path, previewLine(painter, in.activeLineId), previewPaint.color);
}

// Marks the hovered and selected nodes with a ring just outside the line's width, plus a disc
// inside it for selected ones. Nothing is drawn when there is neither pointer nor selection, or
// when a station covers every node.
void _drawV2NodeDots(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    const CanvasPainterInputs& in = painter.inputs();
    if ((!in.mousePos && in.selectedNodes->empty()) || !frame.lineCache)
        return;
    const LineRenderCache& lines = *frame.lineCache;
    const std::unordered_set<Point, PointHash>& stations = stationNodes(in);
    const auto isRemaining = [&](Point n) { return !lines.pointIndex(n).empty() && !stations.contains(n); };
    bool anyRemaining = false;
    for (std::size_t k = 0; k < lines.pointIndexSize() && !anyRemaining; ++k)
        anyRemaining = !stations.contains(lines.pointIndexKey(k));
    if (!anyRemaining)
        return;
    std::vector<Point> marks;
    // The hovered node is marked without the test applied to selected ones, so it may be a node
    // with a station. It then keeps the minimum width of 4.
    if (in.hoveredNode)
        marks.push_back(*in.hoveredNode);
    for (const Point& n : *in.selectedNodes) {
        // The set holds each node once: only the hovered one may be there already.
        if (isRemaining(n) && !(in.hoveredNode && *in.hoveredNode == n))
            marks.push_back(n);
    }
    // Three screen pixels in world units, the unit for the ring's thickness and its gap.
    const double t = 3 / in.scale;
    const Paint ring = Paint::stroke(in.canvasSelectionAccent, t);
    const Paint fill = Paint::fill(in.canvasSelectionAccent);
    struct Mark {
        Point n;
        double h;
    };
    // Only the marks that can show: Select All marks every node of the map.
    const Rect& cull = frame.occluder;
    std::vector<Mark> shown;
    shown.reserve(marks.size());
    for (const Point& n : marks) {
        double w = 4;
        if (isRemaining(n)) {
            // The widest line meeting here sets the size, so the ring clears all of them.
            for (std::uint32_t i : lines.pointIndex(n)) {
                if (const BaseSegment* s = segmentAt(in, i))
                    w = std::max(w, painter._getLineWidth(s->lineId()));
            }
        }
        // The ring's outer edge lies at half the width plus 2 t; the extra unit keeps marks that
        // only graze the edge.
        const double reach = w / 2 + 2 * t + 1;
        if (n.x + reach > cull.left && n.x - reach < cull.right && n.y + reach > cull.top && n.y - reach < cull.bottom)
            shown.push_back({n, w / 2});
    }
    // Each ring is the band its stroke covers, all in one colour: the frame's pixels take them all at once,
    // where thousands of stroked circles one by one would take Qt's stroker each.
    std::vector<StraightBand> bands;
    bands.reserve(shown.size());
    // A band whose two ends coincide is a ring. With a line width of 10 at zoom 1, h is 5 and t is
    // 3, so it covers 8 to 11, the same as the fallback circle of radius 9.5 stroked 3 wide.
    for (const Mark& m : shown)
        bands.push_back({m.n, m.n, m.h + t, m.h + 2 * t});
    auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas());
    const bool banded = raster && raster->fillStraightBands(bands, in.canvasSelectionAccent, QtTileCache::instance().state().replayThreads);
    for (const Mark& m : shown) {
        if (!banded)
            target.drawCircle(m.n, m.h + 1.5 * t, ring);
        // The disc leaves a gap of t inside the line's edge. For a width of 4 at zoom 1 that would
        // be 2 - 3, below zero, so no disc is drawn.
        if (in.selectedNodes->contains(m.n) && m.h - t > 0)
            target.drawCircle(m.n, m.h - t, fill);
    }
}

// Draws the feedback of the line and station tools: the snapped starting dot before a line is
// begun, the pending path, the side snap guide and the ghost station. Both modes need a pointer,
// which guarantees that `cursor` is set where they dereference it.
void _drawV2LinePreviewOverlay(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame)
{
    (void)frame;
    const CanvasPainterInputs& in = painter.inputs();
    const bool lineMode = in.tool == MapTool::line && in.mousePos && !in.pickingActiveLine;
    const bool stationMode = in.tool == MapTool::station && in.mousePos && !in.pickingActiveLine;
    if (!in.linePreview && !in.lineStartScreen && !lineMode && !stationMode)
        return;
    const MetroLine line = previewLine(painter, in.activeLineId);
    const Color active = painter._activeLineColor();
    std::optional<SnapPoint> snapped;
    std::optional<Point> cursor;
    // From screen to world: pointer (300, 200) with offset (100, 100) at zoom 2 gives (100, 50).
    if (in.mousePos)
        cursor = (*in.mousePos - in.offset) / in.scale;
    if (lineMode) {
        SnapOptions options;
        // Once a line is under way its start is passed on, so the snap can take it into account.
        if (in.linePreview)
            options.lineStart = in.linePreview->start;
        snapped = documentSnap(in.segments, in.metroLines, in.activeLineId, *cursor, in.scale, options).snapped;
    }
    // Shown only until a preview exists, and only where the canvas contains the snapped point. The
    // white disc is wider by half the padding and has to come first to leave a rim.
    if (snapped && !in.linePreview && canvasContains(in, snapped->position)) {
        target.drawCircle(snapped->position, line.width / 2 + painter._getLinePadding(in.activeLineId) / 2, Paint::fill(kWhite));
        target.drawCircle(snapped->position, line.width / 2, Paint::fill(withAlpha(active, 1.0)));
    }
    // Drawn at its coordinates as they stand, with no conversion by offset and zoom; only the
    // radius is divided by the zoom.
    if (in.lineStartScreen)
        target.drawCircle(*in.lineStartScreen, 5 / in.scale, Paint::fill(withAlpha(active, 1.0)));
    if (const std::optional<DrawPath> path = pendingLinePath(in))
        strokePreview(painter, target, *path, line, withAlpha(active, 0.67));
    // Set in line mode only, so the station tool gets no side guide from here.
    if (snapped)
        _drawSideSnapGuide(painter, target, *snapped);
    if (stationMode)
        drawGhostStation(painter, target, *cursor);
}

// Previews a bevel as one continuous path: from the far end of the first trimmed segment to the
// arc, along it, and on to the far end of the second. Either segment may be absent, and then the
// path simply begins or ends at the arc. An arc that cannot be resolved draws nothing.
void _drawBevelPreviewOverlay(const CanvasPainter& painter, DrawTarget& target)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (!in.bevelPreview || !in.bevelPreview->arc)
        return;
    const BevelPlan& plan = *in.bevelPreview;
    const std::optional<ArcSpan> arc = resolveArcGeometry(*plan.arc);
    if (!arc)
        return;
    const Point s = plan.arc->start();
    const Point t = plan.arc->end();
    DrawPath path;
    if (plan.trimmedA) {
        // A segment may be stored in either direction, so the far end is whichever one does not
        // touch the arc. This relies on the trimmed segment sharing its other end exactly with the
        // arc.
        const Point far = plan.trimmedA->start() == s ? plan.trimmedA->end() : plan.trimmedA->start();
        path.moveTo(far.x, far.y);
        path.lineTo(s.x, s.y);
    } else {
        path.moveTo(s.x, s.y);
    }
    path.addArc(circleRect(arc->center, arc->radius), arc->startAngle, arc->sweep);
    if (plan.trimmedB) {
        const Point far = plan.trimmedB->start() == t ? plan.trimmedB->end() : plan.trimmedB->start();
        path.lineTo(far.x, far.y);
    }
    // The colour is taken from the returned line, so that it matches the style even when
    // `previewLine` has fallen back to another one.
    const MetroLine line = previewLine(painter, plan.arc->lineId());
    strokePreview(painter, target, path, line, withAlpha(line.color, 0.67));
}

} // namespace vel
