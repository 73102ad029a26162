#include "rendering/overlays/selection_v2.h"

#include "models/canvas_objects/canvas_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "models/functions/station_stretch.h"
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/export/draw_target.h"
#include "rendering/glyph_span.h"
#include "rendering/lines/segment_view_index.h"
#include "rendering/overlays/ring_bands.h"
#include "rendering/painter_environment.h"
#include "rendering/painter_hooks.h"
#include "rendering/stations/station_shapes.h"
#include "rendering/stations/stations.h"
#include "rendering/tiles/qt_tiles.h"
#include "rendering/tiles/qt_tiles_state.h"

#include <algorithm>
#include <cmath>

namespace vel {

namespace {

constexpr Color kDeleteRingColor{0xFFFF7777u};
constexpr Color kHoverRingColor{0xFFAADDFFu};
constexpr Color kStationMixTarget{0xFF66A8FFu};

bool overlaps(const Rect& a, const Rect& cull)
{
    return a.right > cull.left && cull.right > a.left && a.bottom > cull.top && cull.bottom > a.top;
}

Rect grown(const Rect& r, double by)
{
    return Rect(r.left - by, r.top - by, r.right + by, r.bottom + by);
}

bool isEmpty(const Rect& r)
{
    return !(r.left < r.right) || !(r.top < r.bottom);
}

double ringUnit(const CanvasPainter& painter)
{
    return 3.0 / painter.inputs().scale;
}

Paint antiAliased(Paint paint, const CanvasPainter& painter)
{
    paint.antiAlias = !painter.inputs().disableAntiAliasing;
    return paint;
}

// ---- Line rings ----

struct SegmentShape {
    std::optional<DrawPath> path; // none: the straight line from start to end
    Rect bounds;
};

SegmentShape segmentShape(const BaseSegment& segment)
{
    SegmentShape shape;
    if (const ArcSegment* arc = segment.asArc()) {
        if (std::optional<ArcGeometry> g = arc->resolveGeometry()) {
            DrawPath path;
            path.moveTo(segment.start().x, segment.start().y);
            path.lineTo(g->start.x, g->start.y);
            path.arcToPoint(g->end, Radius::circular(g->radius), g->clockwise);
            path.lineTo(segment.end().x, segment.end().y);
            shape.bounds = path.getBounds();
            shape.path = std::move(path);
            return shape;
        }
    } else if (const BiarcSegment* biarc = segment.asBiarc()) {
        if (std::optional<BiarcGeometry> g = biarc->resolveGeometry()) {
            DrawPath path;
            const auto circle = [](Point c, double r) { return Rect(c.x - r, c.y - r, c.x + r, c.y + r); };
            path.addArc(circle(g->center0, g->radius0), g->startAngle0, g->span0);
            path.moveTo(pointAtAngle(circle(g->center1, g->radius1), g->startAngle1).x,
                        pointAtAngle(circle(g->center1, g->radius1), g->startAngle1).y);
            path.addArc(circle(g->center1, g->radius1), g->startAngle1, g->span1);
            shape.bounds = path.getBounds();
            shape.path = std::move(path);
            return shape;
        }
    }
    shape.bounds = Rect::bounding({segment.start(), segment.end()});
    return shape;
}

void drawLineRing(const CanvasPainter& painter, DrawTarget& target, const Rect& cull, int index, Color color)
{
    const CanvasPainterInputs& in = painter.inputs();
    const BaseSegment& segment = *(*in.segments)[static_cast<std::size_t>(index)];
    if (distanceBetween(segment.start(), segment.end()) < 0.001)
        return;
    const double w = ringUnit(painter);
    const double lineWidth = painter._getLineWidth(segment.lineId());
    SegmentShape shape = segmentShape(segment);
    const Rect bounds = grown(shape.bounds, lineWidth + 4 * w + 2);
    if (!overlaps(bounds, cull))
        return;
    Paint outer = Paint::stroke(color, lineWidth + 4 * w);
    outer.strokeCap = StrokeCap::round;
    outer.strokeJoin = StrokeJoin::round;
    Paint inner = Paint::stroke(Color(0xFF000000u), lineWidth + 2 * w);
    inner.strokeCap = StrokeCap::round;
    inner.strokeJoin = StrokeJoin::round;
    inner.blendMode = BlendMode::clear;
    CanvasPainter::_saveLayerWithProbe(target, bounds, Paint(), "highlights");
    if (shape.path) {
        target.drawPath(*shape.path, outer);
        target.drawPath(*shape.path, inner);
    } else {
        target.drawLine(segment.start(), segment.end(), outer);
        target.drawLine(segment.start(), segment.end(), inner);
    }
    target.restore();
}

// The drawn bounds, line width and band outline of each segment, kept while the segment and line lists
// stay the same; outlines are made on first use at each ring width, so panning makes none.
struct LineBands {
    struct Entry {
        bool known = false;
        bool tiny = false;
        bool straight = false;
        bool stroked = false;
        bool pathBuilt = false;
        Rect drawn;
        double lineWidth = 0;
        double builtFor = -1;
        QPainterPath path;
        std::optional<CurvedBand> curved; // a curved band's arcs, for the raster
    };

    Entry& entry(const CanvasPainter& painter, int index, double w)
    {
        Entry& e = entries[static_cast<std::size_t>(index)];
        const BaseSegment& segment = *(*segments)[static_cast<std::size_t>(index)];
        if (!e.known) {
            e.known = true;
            e.tiny = distanceBetween(segment.start(), segment.end()) < 0.001;
            e.straight = segment.isStraight();
            e.drawn = segmentDrawnBounds(segment);
            e.lineWidth = painter._getLineWidth(segment.lineId());
        }
        if (e.builtFor != w && !e.tiny) {
            e.builtFor = w;
            e.pathBuilt = false;
            e.curved = e.straight ? std::nullopt : segmentCurvedBand(segment, e.lineWidth / 2 + 2 * w, e.lineWidth / 2 + w);
            // A band the raster takes needs its outline only where the canvas cannot take pixels.
            if (!e.curved && !e.straight)
                outline(e, segment, w);
        }
        return e;
    }

    // The band's outline and whether it would cross itself, made on first use at the ring width.
    static void outline(Entry& e, const BaseSegment& segment, double w)
    {
        if (e.pathBuilt)
            return;
        e.pathBuilt = true;
        e.path = QPainterPath();
        e.path.setFillRule(Qt::WindingFill);
        e.stroked = !appendSegmentRingBand(e.path, segment, e.lineWidth / 2 + 2 * w, e.lineWidth / 2 + w);
    }

    // Followed by address while alive, so that the cache holds no list.
    std::weak_ptr<const std::vector<SegmentPtr>> segmentsAlive;
    const std::vector<SegmentPtr>* segments = nullptr;
    std::weak_ptr<const std::vector<MetroLinePtr>> linesAlive;
    const std::vector<MetroLinePtr>* metroLines = nullptr;
    std::vector<Entry> entries;
};

LineBands& lineBands(const CanvasPainterInputs& in)
{
    static auto* cache = [] {
        auto* created = new LineBands();
        registerPainterStateReset("selectedLineBands", [created]() { *created = LineBands(); });
        return created;
    }();
    if (cache->segments != in.segments.get() || cache->segmentsAlive.expired() || cache->metroLines != in.metroLines.get()
        || cache->linesAlive.expired()) {
        cache->segmentsAlive = in.segments;
        cache->segments = in.segments.get();
        cache->linesAlive = in.metroLines;
        cache->metroLines = in.metroLines.get();
        cache->entries.assign(in.segments->size(), LineBands::Entry());
    }
    return *cache;
}

// ---- Station rings ----

StationDataPtr stationAt(const StationData& station, Point position)
{
    StationData::Changes moved;
    moved.position = position;
    return station.copyWith(moved);
}

Point displayedPosition(const CanvasPainter& painter, const StationData& station, bool selected)
{
    return painter.previewStation(station.position, selected);
}

// What a station's ring goes round, unturned: the base rectangle (a capsule's or the ring-size square), its
// corner radius, the turn and the station's ring stroke width.
struct RingBase {
    Rect rect;
    double radius = 0;
    std::optional<double> angle;
    double strokeWidth = 0;
};

RingBase ringBaseAt(const CanvasPainter& painter, int index, Point p)
{
    const StationData& station = *(*painter.inputs().stations)[static_cast<std::size_t>(index)];
    const CanvasPainterInputs& in = painter.inputs();
    const StationRingGeometry ring = getStationRingGeometry(station, *in.metroLines);
    const double s = ring.ringSize;
    RingBase base;
    base.rect = Rect(p.x - s / 2, p.y - s / 2, p.x + s / 2, p.y + s / 2);
    base.radius = 0.3 * s;
    // At its place the station pass has measured the station already.
    base.angle = p == station.position ? painterHooks().storedStationRotationAngle(painter, index)
                                       : painterHooks().stationInnerBlobRotationAngle(painter, station, p);
    base.strokeWidth = ring.strokeWidth;
    if (station.isStretched()) {
        const StationCapsule capsule = stationCapsule(*stationAt(station, p), *in.segments, *in.metroLines, base.angle);
        base.rect = Rect(capsule.center.x - capsule.width / 2, capsule.center.y - capsule.length / 2,
                         capsule.center.x + capsule.width / 2, capsule.center.y + capsule.length / 2);
        base.radius = capsule.cornerRadius;
        base.angle = capsule.angle;
    }
    return base;
}

// The bases of the selected stations' rings, kept while the station's record, displayed position, the
// segment and line lists and the hooks stay: a repaint of a large selection measures no station again.
struct KeptRingBases {
    struct Entry {
        StationDataPtr station; // held: a new record cannot take the address of one still kept
        Point p;
        RingBase base;
    };
    std::weak_ptr<const std::vector<SegmentPtr>> segmentsAlive;
    const std::vector<SegmentPtr>* segments = nullptr;
    std::weak_ptr<const std::vector<MetroLinePtr>> linesAlive;
    const std::vector<MetroLinePtr>* metroLines = nullptr;
    const PainterHooks* hooks = nullptr;
    std::vector<Entry> entries; // by station index
};

const RingBase& keptRingBase(const CanvasPainter& painter, int index, Point p)
{
    static auto* cache = [] {
        auto* created = new KeptRingBases();
        registerPainterStateReset("selectedStationRingBases", [created]() { *created = KeptRingBases(); });
        return created;
    }();
    const CanvasPainterInputs& in = painter.inputs();
    KeptRingBases& k = *cache;
    if (k.segments != in.segments.get() || k.segmentsAlive.expired() || k.metroLines != in.metroLines.get()
        || k.linesAlive.expired() || k.hooks != &painterHooks() || k.entries.size() != in.stations->size()) {
        k.segmentsAlive = in.segments;
        k.segments = in.segments.get();
        k.linesAlive = in.metroLines;
        k.metroLines = in.metroLines.get();
        k.hooks = &painterHooks();
        k.entries.assign(in.stations->size(), KeptRingBases::Entry());
    }
    const StationDataPtr& station = (*in.stations)[static_cast<std::size_t>(index)];
    KeptRingBases::Entry& e = k.entries[static_cast<std::size_t>(index)];
    if (e.station != station || !(e.p == p)) {
        e.station = station;
        e.p = p;
        e.base = ringBaseAt(painter, index, p);
    }
    return e.base;
}

// The ring at the ring width w: the base grown by half the station's ring stroke and one and a half bands.
// None when culled.
std::optional<RRect> ringAround(const RingBase& base, double w, const Rect& cull, bool hovered)
{
    const double e = base.strokeWidth / 2 + 1.5 * w;
    const Rect ringRect = grown(base.rect, e);
    const double side = std::max(ringRect.width(), ringRect.height());
    const Point c = ringRect.center();
    Rect square(c.x - side / 2, c.y - side / 2, c.x + side / 2, c.y + side / 2);
    if (hovered)
        square = grown(square, 2);
    if (!overlaps(square, cull))
        return std::nullopt;
    return RRect::fromRectAndRadius(ringRect, Radius::circular(base.radius + e));
}

void drawStationRing(const CanvasPainter& painter, DrawTarget& target, std::optional<double> angle, const RRect& ring,
                     Color color)
{
    _drawStationRRectStrokeAligned(target, angle, antiAliased(Paint::stroke(color, ringUnit(painter)), painter), ring);
}

struct PlacedLabel {
    GlyphLabelLayoutPtr layout;
    LabelTransform transform;
    Rect box;
};

PlacedLabel placeLabel(const CanvasPainter& painter, const StationData& station, Point p, GlyphLabelLayoutPtr layout)
{
    const CanvasPainterInputs& in = painter.inputs();
    PlacedLabel out;
    out.layout = std::move(layout);
    const double outer = 2 * getStationOuterRadius(station, *in.metroLines);
    const StationDataPtr moved = stationAt(station, p);
    const std::optional<StationBlobGeom> blob = stationStretchGeom(*moved, *in.segments, *in.metroLines, outer);
    const double width = out.layout->painter->width();
    const double height = out.layout->painter->height();
    out.transform = getLabelTransform(p, station.labelAnchor, blob, station.labelAngle, outer, width, height);
    out.box = getLabelBounds(p, station.labelAnchor, station.labelAngle, station.labelRotation, outer, width, height, blob);
    return out;
}

// A label's ring where it shows: the layer it is drawn in, what that layer depends on, and its content.
struct LabelRing {
    PlacedLabel label;
    Rect layer;
    KeptLayerKey key;
    double w = 0;
    Color color;
    double rotation = 0;
    bool shown = false;
};

// The label placed for the station at p, then moved by shift.
LabelRing labelRingOf(const CanvasPainter& painter, const Rect& cull, const StationData& station, Point p, Point shift,
                      Color color, bool hovered, GlyphLabelLayoutPtr layout)
{
    LabelRing ring;
    ring.w = ringUnit(painter);
    ring.color = color;
    ring.rotation = station.labelRotation;
    ring.label = placeLabel(painter, station, p, std::move(layout));
    ring.label.transform.worldAnchor = ring.label.transform.worldAnchor + shift;
    ring.label.box = Rect(ring.label.box.left + shift.x, ring.label.box.top + shift.y, ring.label.box.right + shift.x,
                          ring.label.box.bottom + shift.y);
    const double w = ring.w;
    if (hovered) {
        ring.layer = grown(ring.label.box, 2 * w + 4);
        ring.shown = overlaps(ring.layer, cull);
    } else {
        ring.shown = overlaps(grown(ring.label.box, 10), cull);
        ring.layer = grown(ring.label.box, 6 + 4 * w);
    }
    // The layer shows the label's text and placement in the colour and width: nothing else.
    const LabelTransform& t = ring.label.transform;
    ring.key.add(std::uint64_t{0x4C52}).add(ring.label.layout).add(static_cast<std::uint64_t>(color.argb)).add(w);
    ring.key.add(t.worldAnchor.x).add(t.worldAnchor.y);
    ring.key.add(t.localAnchor.x).add(t.localAnchor.y).add(station.labelRotation);
    return ring;
}

// The ring cut out of a stroke of the label's text, in the layer's own target.
void drawLabelRingContent(DrawTarget& inLayer, const LabelRing& ring)
{
    const GlyphLabelLayout& laid = *ring.label.layout;
    const double w = ring.w;
    LabelOptions options;
    options.textAlign = laid.painter->paragraph->spec().align;
    options.placeholders = _blankGlyphSlots(laid.placeholders);
    // On pixels the band comes from the distance to the text's fill: stroking the outlines of thousands of
    // glyphs costs far more than filling them once.
    if (auto* raster = dynamic_cast<QPainterCanvas*>(inLayer.rawCanvas())) {
        // Only the mask's coverage counts; a blend other than source-over has the label fill its glyphs'
        // outlines, as the strokes follow them, rather than draw the font's hinted glyph images.
        Paint outlineFill = Paint::fill(Color(0xFF000000u));
        outlineFill.blendMode = BlendMode::dstOver;
        const auto text = [&](Canvas& mask) {
            CanvasDrawTarget target(mask);
            _paintAtLabelAnchor(
                target, ring.label.transform,
                [&](DrawTarget& t, Point offset) {
                    TextSpan span = laid.span;
                    span.foreground = outlineFill;
                    t.drawLabel(offset, span, options);
                },
                ring.rotation);
        };
        if (raster->fillDistanceBand(ring.layer, w, 2 * w, ring.color, text))
            return;
    }
    // Elsewhere (a recording, an export): the stroke of the outline, the text and a thinner stroke cut out.
    Paint stroke = Paint::stroke(ring.color, 4 * w);
    stroke.strokeJoin = StrokeJoin::round;
    Paint fillCut = Paint::fill(Color(0xFFFFFFFFu));
    fillCut.blendMode = BlendMode::dstOut;
    Paint strokeCut = Paint::stroke(Color(0xFFFFFFFFu), 2 * w);
    strokeCut.strokeJoin = StrokeJoin::round;
    strokeCut.blendMode = BlendMode::dstOut;
    _paintAtLabelAnchor(
        inLayer, ring.label.transform,
        [&](DrawTarget& t, Point offset) {
            TextSpan span = laid.span;
            for (const Paint& foreground : {stroke, fillCut, strokeCut}) {
                span.foreground = foreground;
                t.drawLabel(offset, span, options);
            }
        },
        ring.rotation);
}

// The ring round the label's text and its inline glyphs (a selected label's anchor dot is drawn apart).
void drawLabelRing(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& cull,
                   int index, const LabelRing& ring)
{
    if (!ring.shown)
        return;
    const CanvasPainterInputs& in = painter.inputs();
    _drawStationKeptLayer(target, ring.layer, ring.key, [&](DrawTarget& inLayer) { drawLabelRingContent(inLayer, ring); });
    PaintFrame culled = frame;
    culled.occluder = cull;
    painterHooks().drawStationGlyphEffects(painter, target, culled, ring.color, {index}, ring.w, 2 * ring.w,
                                           in.scale * in.rasterPixelRatio);
}

// A cheap box that holds a station's ring and its label ring wherever its stretches place them, so that
// stations far from the view cost no capsule or label geometry.
Rect roughStationBounds(const CanvasPainter& painter, const StationData& station, Point p, const GlyphLabelLayout& label)
{
    const CanvasPainterInputs& in = painter.inputs();
    const double w = ringUnit(painter);
    const double s = getStationSize(station, *in.metroLines);
    const double t = std::max(0.0, station.stretchForward) + std::max(0.0, station.stretchBackward)
        + std::max(0.0, station.stretchTanForward) + std::max(0.0, station.stretchTanBackward);
    const double outer = 2 * getStationOuterRadius(station, *in.metroLines);
    const Rect box = grown(getLabelBounds(p, station.labelAnchor, station.labelAngle, station.labelRotation, outer,
                                          label.painter->width(), label.painter->height()),
                           t + 16);
    const double half = s + 18 + t;
    const Rect around(std::min(box.left, p.x - half), std::min(box.top, p.y - half), std::max(box.right, p.x + half),
                      std::max(box.bottom, p.y + half));
    return grown(around, 4 + 6 * w + 10);
}

// The rough boxes of the selected stations, kept while the station's record, label layout, displayed
// position and the ring width stay (and the line list, which sizes the stations): a repaint of a large
// selection culls without laying a label box out again.
struct RoughBounds {
    struct Entry {
        StationDataPtr station; // held: a new record cannot take the address of one still kept
        GlyphLabelLayoutPtr layout;
        Point p;
        double w = -1;
        Rect box;
    };
    std::weak_ptr<const std::vector<MetroLinePtr>> linesAlive;
    const std::vector<MetroLinePtr>* metroLines = nullptr;
    std::vector<Entry> entries; // by station index
};

Rect keptRoughStationBounds(const CanvasPainter& painter, int index, Point p, const GlyphLabelLayoutPtr& layout)
{
    static auto* cache = [] {
        auto* created = new RoughBounds();
        registerPainterStateReset("selectedStationBounds", [created]() { *created = RoughBounds(); });
        return created;
    }();
    const CanvasPainterInputs& in = painter.inputs();
    if (cache->metroLines != in.metroLines.get() || cache->linesAlive.expired() || cache->entries.size() != in.stations->size()) {
        cache->linesAlive = in.metroLines;
        cache->metroLines = in.metroLines.get();
        cache->entries.assign(in.stations->size(), RoughBounds::Entry());
    }
    RoughBounds::Entry& e = cache->entries[static_cast<std::size_t>(index)];
    const StationDataPtr& station = (*in.stations)[static_cast<std::size_t>(index)];
    const double w = ringUnit(painter);
    if (e.station != station || e.layout != layout || !(e.p == p) || e.w != w) {
        e.station = station;
        e.layout = layout;
        e.p = p;
        e.w = w;
        e.box = roughStationBounds(painter, *station, p, *layout);
    }
    return e.box;
}

// ---- Canvas objects ----

bool isRotatable(const CanvasObjectData& object)
{
    return object.kind() != CanvasObjectKind::renderTarget && object.kind() != CanvasObjectKind::prefabInstance;
}

DrawPath closedPolygon(const std::array<Point, 4>& points)
{
    DrawPath path;
    path.moveTo(points[0].x, points[0].y);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].x, points[i].y);
    path.close();
    return path;
}

void drawHandle(DrawTarget& target, Point centre, double radius, Color accent, double scale)
{
    const Paint disc = Paint::fill(Color(0xFFFFFFFFu));
    const Paint ring = Paint::stroke(accent, 1.5 / scale);
    // Select All puts handles on every object, repainted with each frame.
    if (auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas()); raster && _drawHandleSprite(*raster, centre, radius, disc, ring))
        return;
    target.drawCircle(centre, radius, disc);
    target.drawCircle(centre, radius, ring);
}

} // namespace

Color selectedStationRingColor(Color accent)
{
    return lerpColor(accent, kStationMixTarget, 0.175);
}

Color selectedLineRingColor(Color accent)
{
    return lerpColor(accent, Color(0xFFFFFFFFu), 0.21);
}

void _drawV2SelectedLineOutline(const CanvasPainter& painter, DrawTarget& target, const Rect& cull,
                                const std::vector<int>& segmentIndices)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Color color = selectedLineRingColor(in.canvasSelectionAccent);
    const double w = ringUnit(painter);
    LineBands& kept = lineBands(in);
    // Each ring a band: what its two strokes leave in a layer, without the layer. Bands go straight into
    // the pixels where the canvas allows it (the distance to a curve decides, so even curves whose outlines
    // would cross themselves need no strokes). Otherwise each outline takes one fill, since Qt renders a
    // large outline band by band, passing the whole outline for each, and hands long span runs to worker
    // threads; shapes whose outlines would cross themselves keep their two strokes.
    std::vector<int> stroked;
    std::vector<int> straight;
    std::vector<StraightBand> straightBands;
    std::vector<int> curved;
    std::vector<CurvedBand> curvedBands;
    for (int index : segmentIndices) {
        LineBands::Entry& band = kept.entry(painter, index, w);
        if (band.tiny || !overlaps(grown(band.drawn, band.lineWidth + 4 * w + 2), cull))
            continue;
        if (band.straight && !band.stroked) {
            const BaseSegment& segment = *(*in.segments)[static_cast<std::size_t>(index)];
            straight.push_back(index);
            straightBands.push_back({segment.start(), segment.end(), band.lineWidth / 2 + w, band.lineWidth / 2 + 2 * w});
        } else if (band.curved) {
            curved.push_back(index);
            curvedBands.push_back(*band.curved);
        } else if (band.stroked) {
            stroked.push_back(index);
        } else {
            target.drawPath(DrawPath::fromPath(band.path), Paint::fill(color));
        }
    }
    auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas());
    // Bands the canvas took no pixels for: their outlines, made now, filled.
    const auto fillOutlines = [&](const std::vector<int>& indices) {
        for (int index : indices) {
            LineBands::Entry& band = kept.entries[static_cast<std::size_t>(index)];
            LineBands::outline(band, *(*in.segments)[static_cast<std::size_t>(index)], w);
            if (band.stroked)
                stroked.push_back(index);
            else
                target.drawPath(DrawPath::fromPath(band.path), Paint::fill(color));
        }
    };
    const int threads = QtTileCache::instance().state().replayThreads;
    if (!curvedBands.empty() && !(raster && raster->fillCurvedBands(curvedBands, color, threads)))
        fillOutlines(curved);
    if (!straightBands.empty() && !(raster && raster->fillStraightBands(straightBands, color, threads)))
        fillOutlines(straight);
    for (int index : stroked)
        drawLineRing(painter, target, cull, index, color);
}

void _drawV2HoveredLineRing(const CanvasPainter& painter, DrawTarget& target, const Rect& cull, int segmentIndex)
{
    const CanvasPainterInputs& in = painter.inputs();
    drawLineRing(painter, target, cull, segmentIndex,
                 in.tool == MapTool::delete_ ? kDeleteRingColor : in.canvasSelectionAccent);
}

void _drawV2SelectedStationAndLabelRings(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                         const Rect& cull, const std::vector<int>& stationIndices)
{
    const CanvasPainterInputs& in = painter.inputs();
    const Color color = selectedStationRingColor(in.canvasSelectionAccent);
    // The station pass's own layouts: the ring labels are the labels it draws.
    std::vector<GlyphLabelLayoutPtr> layouts = _stationLabelLayouts(painter, stationIndices);
    struct Shown {
        int index;
        Point measuredAt; // where its ring and label are placed, before they are moved to where it is shown
        Point shift;
        LabelRing ring;
    };
    std::vector<Shown> shown;
    for (std::size_t i = 0; i < stationIndices.size(); ++i) {
        const int index = stationIndices[i];
        const StationData& station = *(*in.stations)[static_cast<std::size_t>(index)];
        const Point p = displayedPosition(painter, station, true);
        if (!overlaps(keptRoughStationBounds(painter, index, p, layouts[i]), cull))
            continue;
        // Dragged along with everything about it, the station has the rings of its place, moved.
        const Point at = !(p == station.position) && painterHooks().stationDragKeepsShape(painter, index) ? station.position : p;
        shown.push_back({index, at, p - at, labelRingOf(painter, cull, station, at, p - at, color, false, std::move(layouts[i]))});
    }
    // The label rings not kept yet are drawn side by side first (a label with glyph slots resolves them on
    // the frame's thread only); the frame then composites each in its turn, counting its layers in the probe
    // there.
    auto* raster = dynamic_cast<QPainterCanvas*>(target.rawCanvas());
    const int threads = QtTileCache::instance().state().replayThreads;
    if (raster && in.glyphs->empty() && threads > 1 && shown.size() > 1) {
        std::vector<QPainterCanvas::KeptLayerAhead> ahead;
        for (const Shown& s : shown) {
            if (s.ring.shown) {
                const LabelRing& ring = s.ring;
                ahead.push_back({ring.layer, &ring.key, [&ring](Canvas& canvas) {
                                     CanvasDrawTarget layer(canvas);
                                     drawLabelRingContent(layer, ring);
                                 }});
            }
        }
        raster->prepareKeptLayers(ahead, threads);
    }
    // The station rings and the labels' anchor dots, all in the one colour: where the canvas takes their
    // bands into its pixels, each kind at once, where thousands of rounded rectangles and circles one by one
    // would each take Qt's stroker or filler.
    const double w = ringUnit(painter);
    struct Ring {
        std::optional<double> angle;
        RRect rect;
    };
    std::vector<Ring> rings;
    std::vector<RoundedRectBand> ringBands;
    std::vector<StraightBand> dots;
    for (const Shown& s : shown) {
        RingBase base = keptRingBase(painter, s.index, s.measuredAt);
        base.rect = Rect(base.rect.left + s.shift.x, base.rect.top + s.shift.y, base.rect.right + s.shift.x,
                         base.rect.bottom + s.shift.y);
        if (const std::optional<RRect> rect = ringAround(base, w, cull, false)) {
            rings.push_back({base.angle, *rect});
            const Point c = rect->rect.center();
            const double angle = base.angle.value_or(0);
            ringBands.push_back({c, rect->rect.width() / 2, rect->rect.height() / 2, rect->topLeft.x, std::cos(angle),
                                 std::sin(angle), -w / 2, w / 2});
        }
        if (s.ring.shown) {
            const Point anchor = s.ring.label.transform.worldAnchor;
            // A disc: no inner edge anywhere, not even at the centre.
            dots.push_back({anchor, anchor, -1, 2.5 / in.scale});
        }
    }
    const bool banded = raster && !in.disableAntiAliasing;
    if (!(banded && raster->fillRoundedRectBands(ringBands, color, threads))) {
        for (const Ring& ring : rings)
            drawStationRing(painter, target, ring.angle, ring.rect, color);
    }
    if (!(banded && raster->fillStraightBands(dots, color, threads))) {
        const Paint dot = antiAliased(Paint::fill(color), painter);
        for (const StraightBand& d : dots)
            target.drawCircle(d.a, d.outer, dot);
    }
    for (const Shown& s : shown)
        drawLabelRing(painter, target, frame, cull, s.index, s.ring);
}

void _drawV2HoveredStationRing(const CanvasPainter& painter, DrawTarget& target, const Rect& cull, int stationIndex)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData& station = *(*in.stations)[static_cast<std::size_t>(stationIndex)];
    const RingBase base = ringBaseAt(painter, stationIndex, station.position);
    if (const std::optional<RRect> ring = ringAround(base, ringUnit(painter), cull, true))
        drawStationRing(painter, target, base.angle, *ring, in.tool == MapTool::delete_ ? kDeleteRingColor : kHoverRingColor);
}

void _drawV2HoveredStationLabelRing(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame,
                                    const Rect& cull, int stationIndex)
{
    const CanvasPainterInputs& in = painter.inputs();
    const StationData& station = *(*in.stations)[static_cast<std::size_t>(stationIndex)];
    const LabelRing ring = labelRingOf(painter, cull, station, station.position, Point(),
                                       in.tool == MapTool::delete_ ? kDeleteRingColor : kHoverRingColor, true,
                                       std::move(_stationLabelLayouts(painter, {stationIndex}).front()));
    drawLabelRing(painter, target, frame, cull, stationIndex, ring);
}

void _drawV2SelectionDirect(const CanvasPainter& painter, DrawTarget& target, const PaintFrame& frame, const Rect& cull)
{
    if (isEmpty(cull))
        return;
    const CanvasPainterInputs& in = painter.inputs();
    const std::vector<SegmentPtr>& segments = *in.segments;
    const std::vector<StationDataPtr>& stations = *in.stations;
    const auto segmentShown = [&](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < segments.size() && segments[static_cast<std::size_t>(i)]
            && !in.hiddenSegmentIds->contains(segments[static_cast<std::size_t>(i)]->id());
    };
    const auto stationInRange = [&](int i) {
        return i >= 0 && static_cast<std::size_t>(i) < stations.size() && stations[static_cast<std::size_t>(i)];
    };
    // -1: none.
    const int hoveredLine = in.hoveredLine && segmentShown(*in.hoveredLine) ? *in.hoveredLine : -1;
    const int hoveredStation = in.hoveredStation && stationInRange(*in.hoveredStation) ? *in.hoveredStation : -1;
    std::vector<int> selectedLines;
    for (int i : *in.selectedLines) {
        if (segmentShown(i))
            selectedLines.push_back(i);
    }
    std::vector<int> selectedStations;
    for (int i : *in.selectedStations) {
        if (stationInRange(i))
            selectedStations.push_back(i);
    }
    if (hoveredLine < 0 && hoveredStation < 0 && selectedLines.empty() && selectedStations.empty())
        return;

    if (!selectedLines.empty())
        _drawV2SelectedLineOutline(painter, target, cull, selectedLines);
    if (hoveredLine >= 0 && std::find(selectedLines.begin(), selectedLines.end(), hoveredLine) == selectedLines.end())
        _drawV2HoveredLineRing(painter, target, cull, hoveredLine);
    if (!selectedStations.empty())
        _drawV2SelectedStationAndLabelRings(painter, target, frame, cull, selectedStations);
    if (hoveredStation >= 0
        && std::find(selectedStations.begin(), selectedStations.end(), hoveredStation) == selectedStations.end()) {
        _drawV2HoveredStationRing(painter, target, cull, hoveredStation);
        _drawV2HoveredStationLabelRing(painter, target, frame, cull, hoveredStation);
    }
}

void _drawCanvasObjectSelectionHandles(const CanvasPainter& painter, DrawTarget& target, const StringSet& ids)
{
    const CanvasPainterInputs& in = painter.inputs();
    const double scale = in.scale;
    const Color accent = in.canvasSelectionAccent;
    const Paint frame = Paint::stroke(accent, 3 / scale);
    for (const CanvasObjectPtr& object : *in.canvasObjects) {
        if (!object || !ids.contains(object->id))
            continue;
        const std::array<Point, 4> corners = canvasObjectCorners(*object);
        target.drawPath(closedPolygon(corners), frame);
        const bool rotatable = isRotatable(*object);
        Point rotateHandle;
        if (rotatable) {
            const Point top = object->position
                + rotateOffset(localEdgeMidpoints(object->width, object->height, object->anchorX, object->anchorY)[0],
                               object->rotation);
            rotateHandle = top + rotateOffset(Point(0, -1), object->rotation) * (24 / scale);
            target.drawLine(top, rotateHandle, frame);
        }
        for (const Point& corner : corners)
            drawHandle(target, corner, 6 / scale, accent, scale);
        for (const Point& edge : canvasObjectEdgeMidpoints(*object))
            drawHandle(target, edge, 4.5 / scale, accent, scale);
        if (rotatable)
            drawHandle(target, rotateHandle, 6 / scale, accent, scale);
        target.drawCircle(object->position, 2.5 / scale, antiAliased(Paint::fill(accent), painter));
    }
}

void _drawCanvasObjectHoverRing(const CanvasPainter& painter, DrawTarget& target, const std::string& id)
{
    const CanvasPainterInputs& in = painter.inputs();
    const CanvasObjectData* object = nullptr;
    for (const CanvasObjectPtr& candidate : *in.canvasObjects) {
        if (candidate && candidate->id == id) {
            object = candidate.get();
            break;
        }
    }
    if (!object)
        return;
    const double w = ringUnit(painter);
    const double left = -object->anchorX * object->width - w;
    const double top = -object->anchorY * object->height - w;
    const double right = object->width - object->anchorX * object->width + w;
    const double bottom = object->height - object->anchorY * object->height + w;
    std::array<Point, 4> points{Point(left, top), Point(right, top), Point(right, bottom), Point(left, bottom)};
    for (Point& point : points)
        point = object->position + rotateOffset(point, object->rotation);
    target.drawPath(closedPolygon(points), Paint::stroke(in.canvasSelectionAccent, w));
}

} // namespace vel
