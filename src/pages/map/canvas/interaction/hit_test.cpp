#include "pages/map/canvas/interaction/hit_test.h"

#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "models/station_label_constants.h"
#include "rendering/text/glyph_paragraph.h"
#include "rendering/text/label_fonts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace vel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

bool hovers(MapTool tool)
{
    return tool == MapTool::select || tool == MapTool::delete_ || tool == MapTool::line || tool == MapTool::station;
}

// Flutter's Rect.contains: the right and bottom edges are outside.
bool rectContains(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

Rect inflate(const Rect& r, double by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

snap::Box boxOf(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

QString withLineBreaks(const std::string& text)
{
    QString out = QString::fromStdString(text);
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return out;
}

struct LineTables {
    std::unordered_map<std::int64_t, double> widths;
    std::unordered_map<std::int64_t, int> indexOf;
    double widest = 8.0;

    explicit LineTables(const std::vector<MetroLinePtr>& lines)
    {
        if (!lines.empty())
            widest = -kInf;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            widths.emplace(lines[i]->id, lines[i]->width);
            indexOf.emplace(lines[i]->id, static_cast<int>(i));
            widest = std::max(widest, lines[i]->width);
        }
    }
    int lineIndex(std::int64_t id) const
    {
        const auto it = indexOf.find(id);
        return it == indexOf.end() ? -1 : it->second;
    }
};

Point farEnd(const BaseSegment& s, Point at) { return s.start() == at ? s.end() : s.start(); }

// ---- Per-item geometry, shared by the full scans and the index

std::optional<HoverIndex::StationItem> stationItem(const HoverScene& scene, int index)
{
    const StationData& station = *scene.stations[static_cast<std::size_t>(index)];
    if (scene.lockedStationIds.contains(station.id) || scene.hiddenStationIds.contains(station.id))
        return std::nullopt;
    HoverIndex::StationItem item;
    item.index = index;
    item.z = station.zIndex;
    item.position = station.position;
    const StationRingGeometry ring = getStationRingGeometry(station, scene.lines);
    item.ringReach = ring.ringSize / 2 + ring.strokeWidth / 2 + 3;
    item.strokeWidth = ring.strokeWidth;
    item.label = stationLabelBox(station, scene.segments, scene.lines, scene.labelSizes);
    if (station.isStretched())
        item.capsule = stationCapsule(station, scene.segments, scene.lines);
    return item;
}

// The score of a station hit, or nothing.
std::optional<double> stationScore(const HoverIndex::StationItem& item, Point p, double zoom)
{
    const double d = (p - item.position).distance();
    const double rs = std::max(10.0 / zoom, item.ringReach + 2.0 / zoom);
    const Rect label = inflate(item.label, 4.0 / zoom);
    const bool inLabel = rectContains(label, p);
    bool ringHit = d < rs;
    if (!ringHit && item.capsule)
        ringHit = stationCapsuleContains(*item.capsule, p, item.strokeWidth / 2 + 3 + 2.0 / zoom);
    if (!ringHit && !inLabel)
        return std::nullopt;
    if (inLabel)
        return (p - Point{(label.left + label.right) / 2, (label.top + label.bottom) / 2}).distance();
    return d;
}

snap::Box stationBox(const HoverIndex::StationItem& item)
{
    snap::Box box = snap::Box::around(item.position, item.ringReach);
    box.include(boxOf(item.label));
    if (item.capsule) {
        const double half = std::hypot(item.capsule->width, item.capsule->length) / 2;
        box.include(snap::Box::around(item.capsule->center, half + item.strokeWidth / 2 + 3));
    }
    return box;
}

std::vector<HoverIndex::NodeItem> nodeItems(const HoverScene& scene, bool withLineWidths)
{
    std::vector<SegmentPtr> candidates;
    candidates.reserve(scene.segments.size());
    for (const SegmentPtr& s : scene.segments) {
        if (!scene.hiddenSegmentIds.contains(s->id()) && !scene.lockedSegmentIds.contains(s->id()))
            candidates.push_back(s);
    }
    const std::vector<MetroLinePtr> noLines;
    const std::vector<MetroLinePtr>& lines = withLineWidths ? scene.lines : noLines;
    std::unordered_set<Point, PointHash> stationPositions;
    std::vector<StationCapsule> capsules;
    for (const StationDataPtr& station : scene.stations) {
        stationPositions.insert(station->position);
        if (station->stretchForward > 0.01 || station->stretchBackward > 0.01 || station->stretchTanForward > 0.01
            || station->stretchTanBackward > 0.01)
            capsules.push_back(stationCapsule(*station, candidates, lines));
    }
    std::unordered_map<std::int64_t, double> widths;
    for (const MetroLinePtr& line : lines)
        widths.emplace(line->id, line->width);
    const PointIndex index = buildPointIndex(candidates);
    std::vector<HoverIndex::NodeItem> out;
    for (const PointIndex::Entry& entry : index.entries()) {
        if (stationPositions.contains(entry.point))
            continue;
        bool inCapsule = false;
        for (const StationCapsule& capsule : capsules) {
            if (stationCapsuleContains(capsule, entry.point)) {
                inCapsule = true;
                break;
            }
        }
        if (inCapsule)
            continue;
        double wn = 8.0;
        for (std::size_t i : entry.segments)
            wn = std::max(wn, _lineStrokeWidthForId(widths, candidates[i]->lineId()));
        out.push_back({entry.point, wn});
    }
    return out;
}

std::vector<HoverIndex::FilletItem> filletItems(const HoverScene& scene, const PointIndex& points,
                                                const LineTables& tables)
{
    std::vector<HoverIndex::FilletItem> out;
    for (const auto& [key, r] : scene.cornerRadii) {
        if (r < 1)
            continue;
        const Point c = key.corner;
        const double t = std::clamp(r, 0.0, std::min((key.a - c).distance(), (key.b - c).distance()) / 2);
        if (t < 1)
            continue;
        const Point u = normalize(key.a - c);
        const Point v = normalize(key.b - c);
        if (dot(u, v) + 1 < 0.001)
            continue;
        const double cr = u.x * v.y - u.y * v.x;
        HoverIndex::FilletItem item;
        item.key = key;
        item.t1 = c + u * t;
        item.t2 = c + v * t;
        item.rho = t * std::abs(cr) / (dot(u, v) + 1);
        item.clockwise = cr < 0;
        const BaseSegment* legA = nullptr;
        const BaseSegment* legB = nullptr;
        if (const auto* at = points.find(c)) {
            for (std::size_t i : *at) {
                const BaseSegment& s = *scene.segments[i];
                const Point far = farEnd(s, c);
                if (far == key.a)
                    legA = &s;
                if (far == key.b)
                    legB = &s;
            }
        }
        if (const std::int64_t* z = scene.arcZIndices.find(key))
            item.z = *z;
        else if (legA && legB)
            item.z = std::max(legA->zIndex(), legB->zIndex());
        else if (legA)
            item.z = legA->zIndex();
        else if (legB)
            item.z = legB->zIndex();
        item.lineIndex = legA ? tables.lineIndex(legA->lineId()) : legB ? tables.lineIndex(legB->lineId()) : -1;
        out.push_back(item);
    }
    return out;
}

// The corner entries by corner point, so a node's trims and a segment's radii do not scan the whole map.
using CornersByPoint = std::unordered_map<Point, std::vector<std::pair<const JunctionKey*, double>>, PointHash>;

CornersByPoint cornersByPoint(const CornerRadiusMap& radii)
{
    CornersByPoint corners;
    for (const auto& [key, r] : radii)
        corners[key.corner].push_back({&key, r});
    return corners;
}

double radiusAt(const CornersByPoint& corners, Point node, Point otherEnd)
{
    double best = 0.0;
    if (const auto at = corners.find(node); at != corners.end()) {
        for (const auto& [key, r] : at->second) {
            if (key->a == otherEnd || key->b == otherEnd)
                best = std::max(best, r);
        }
    }
    return best < 1 ? 0.0 : best;
}

std::vector<HoverIndex::StubItem> stubItems(const HoverScene& scene, const PointIndex& points,
                                            const LineTables& tables, const CornersByPoint& corners)
{
    std::vector<HoverIndex::StubItem> out;
    for (const PointIndex::Entry& entry : points.entries()) {
        if (entry.segments.size() < 2)
            continue;
        const Point n = entry.point;
        const auto at = corners.find(n);
        for (std::size_t i = 0; i < entry.segments.size(); ++i) {
            const BaseSegment& s = *scene.segments[entry.segments[i]];
            const Point e = farEnd(s, n);
            const Point d = normalize(e - n);
            double lo = kInf, hi = -kInf;
            if (at != corners.end()) {
                for (const auto& [key, r] : at->second) {
                    if (r < 1 || (key->a != e && key->b != e))
                        continue;
                    const double trim = std::clamp(r, 0.0, (e - n).distance() / 2);
                    lo = std::min(lo, trim);
                    hi = std::max(hi, trim);
                }
            }
            if (lo == kInf)
                lo = hi = 0.0;
            hi = std::max(hi, 0.0);
            bool through = false;
            for (std::size_t j = 0; j < entry.segments.size() && !through; ++j) {
                if (j != i && dot(normalize(farEnd(*scene.segments[entry.segments[j]], n) - n), d) < -0.95)
                    through = true;
            }
            const double from = through ? 0.0 : lo;
            if (!(hi > from + 0.1 || (through && hi < 0.1)))
                continue;
            HoverIndex::StubItem item;
            item.key = {n, e};
            item.from = n + d * from;
            item.to = n + d * hi;
            const std::int64_t* z = scene.stubZIndices.find(item.key);
            item.z = z ? *z : s.zIndex();
            item.lineIndex = tables.lineIndex(s.lineId());
            out.push_back(item);
        }
    }
    return out;
}

std::optional<HoverIndex::SegmentItem> segmentItem(const HoverScene& scene, const LineTables& tables,
                                                   const CornersByPoint& corners, int index)
{
    const BaseSegment& s = *scene.segments[static_cast<std::size_t>(index)];
    if (scene.lockedSegmentIds.contains(s.id()) || scene.hiddenSegmentIds.contains(s.id()))
        return std::nullopt;
    const Point chord = s.end() - s.start();
    if (chord.distance() < 0.001)
        return std::nullopt;
    HoverIndex::SegmentItem item;
    item.index = index;
    item.z = s.zIndex();
    item.lineIndex = tables.lineIndex(s.lineId());
    item.width = _lineStrokeWidthForId(tables.widths, s.lineId());
    if (const ArcSegment* arc = s.asArc()) {
        const auto span = resolveArcGeometry(*arc);
        if (!span)
            return std::nullopt;
        item.shape = HoverIndex::SegmentItem::Shape::arc;
        item.a = span->start;
        item.b = span->end;
        item.radius = span->radius;
        const Point t = s.entryTangent();
        item.side = (t.x * chord.y - t.y * chord.x) > 0;
    } else if (const BiarcSegment* biarc = s.asBiarc()) {
        const auto geometry = biarc->resolveGeometry();
        if (!geometry)
            return std::nullopt;
        item.shape = HoverIndex::SegmentItem::Shape::biarc;
        item.biarc = *geometry;
    } else {
        const double length = chord.distance();
        const Point e = chord / length;
        const double trimStart = std::clamp(radiusAt(corners, s.start(), s.end()), 0.0, length / 2);
        const double trimEnd = std::clamp(radiusAt(corners, s.end(), s.start()), 0.0, length / 2);
        item.a = s.start() + e * trimStart;
        item.b = s.end() - e * trimEnd;
    }
    return item;
}

double segmentDistance(const HoverIndex::SegmentItem& item, Point p)
{
    switch (item.shape) {
    case HoverIndex::SegmentItem::Shape::arc:
        return distToArc(p, item.a, item.b, item.side, item.radius);
    case HoverIndex::SegmentItem::Shape::biarc:
        return std::min(_distToArcFromParams(p, item.biarc.center0, item.biarc.radius0, item.biarc.startAngle0,
                                             item.biarc.span0),
                        _distToArcFromParams(p, item.biarc.center1, item.biarc.radius1, item.biarc.startAngle1,
                                             item.biarc.span1));
    case HoverIndex::SegmentItem::Shape::line:
        break;
    }
    return distToSegment(p, item.a, item.b);
}

snap::Box segmentBox(const HoverIndex::SegmentItem& item)
{
    snap::Box box = snap::Box::empty();
    box.include(item.a);
    box.include(item.b);
    if (item.shape == HoverIndex::SegmentItem::Shape::arc) {
        // distToArc places the centre from the chord and the radius; the arc lies on that circle.
        const Point chord = item.b - item.a;
        const double c = chord.distance();
        const double rest = item.radius * item.radius - (c / 2) * (c / 2);
        const double h = rest > 0 ? std::sqrt(rest) : 0.0;
        const double sign = item.side ? 1.0 : -1.0;
        const Point centre = (item.a + item.b) / 2 + Point{-chord.y, chord.x} * (sign * h / c);
        box.include(snap::Box::around(centre, item.radius));
    } else if (item.shape == HoverIndex::SegmentItem::Shape::biarc) {
        const BiarcGeometry& g = item.biarc;
        box.include(boxOf(arcBounds(g.center0, g.radius0, g.startAngle0, g.span0)));
        box.include(boxOf(arcBounds(g.center1, g.radius1, g.startAngle1, g.span1)));
    }
    return box.inflated(1e-6);
}

// The running best of fillets, stubs and segments.
struct Best {
    bool has = false;
    std::int64_t z = 0;
    int line = -1;
    double norm = kInf;
    double dist = kInf;
    HoverResult winner;

    bool offer(std::int64_t cz, int cline, double cdist, double reach)
    {
        const double cnorm = cdist / reach;
        bool wins;
        if (!has)
            wins = true;
        else if (cz != z)
            wins = cz > z;
        else if (cline != line)
            wins = cline > line;
        else if (cnorm != norm)
            wins = cnorm < norm;
        else
            wins = cdist < dist;
        if (wins) {
            has = true;
            z = cz;
            line = cline;
            norm = cnorm;
            dist = cdist;
        }
        return wins;
    }
};

struct StationBest {
    bool has = false;
    std::int64_t z = 0;
    double score = 0.0;
    int index = -1;

    void offer(const HoverIndex::StationItem& item, double s)
    {
        if (!has || item.z > z || (item.z == z && s <= score)) {
            has = true;
            z = item.z;
            score = s;
            index = item.index;
        }
    }
};

std::optional<Point> nearestNode(const std::vector<HoverIndex::NodeItem>& nodes, const std::uint32_t* order,
                                 std::size_t count, Point p, double zoom)
{
    std::optional<Point> result;
    double best = kInf;
    for (std::size_t k = 0; k < count; ++k) {
        const HoverIndex::NodeItem& node = nodes[order ? order[k] : k];
        const double tolerance = std::max(4.0 / zoom, node.width / 2);
        const double d = (p - node.point).distance();
        if (d < tolerance && d < best) {
            best = d;
            result = node.point;
        }
    }
    return result;
}

} // namespace

// ---- Labels

LabelSize measureStationLabel(const StationData& station)
{
    const QString family = qtFontFamily(labelFontFamilyFor(kStationLabelFontFamily));
    ParagraphSpec spec;
    ParagraphRun title;
    title.text = withLineBreaks(station.titleFollowsName ? station.name : station.title);
    title.font = {family, kStationLabelFontSize, 700, false, 1.1};
    spec.runs.push_back(std::move(title));
    if (!station.subtitle.empty()) {
        ParagraphRun subtitle;
        subtitle.text = QStringLiteral("\n") + withLineBreaks(station.subtitle);
        subtitle.font = {family, kStationLabelSubtitleFontSize(), 400, false, 1.1};
        spec.runs.push_back(std::move(subtitle));
    }
    spec.align = textAlignForAnchor(station.labelAnchor);
    const GlyphParagraphPtr paragraph = ParagraphCache::instance().layout(spec);
    return {paragraph->width(), paragraph->height()};
}

Rect stationLabelBox(const StationData& station, const std::vector<SegmentPtr>& segments,
                     const std::vector<MetroLinePtr>& lines, const StationLabelSizes* sizes)
{
    LabelSize size;
    const auto found = sizes ? sizes->find(station.id) : StationLabelSizes::const_iterator{};
    if (sizes && found != sizes->end())
        size = found->second;
    else
        size = measureStationLabel(station);
    const double outer = 2 * getStationOuterRadius(station, lines);
    return getLabelBounds(station.position, station.labelAnchor, station.labelAngle, station.labelRotation, outer,
                          size.width, size.height, stationStretchGeom(station, segments, lines, outer));
}

// ---- Small helpers

double _distToArcFromParams(Point p, Point center, double radius, double startAngle, double sweep)
{
    double a = std::atan2(p.y - center.y, p.x - center.x) - startAngle;
    while (a < -kPi)
        a += 2 * kPi;
    while (a > kPi)
        a -= 2 * kPi;
    const double s = std::abs(sweep);
    if ((sweep >= 0 && a >= 0 && a <= s) || (sweep < 0 && a >= -s && a <= 0))
        return std::abs((p - center).distance() - radius);
    const Point e0 = center + Point{std::cos(startAngle), std::sin(startAngle)} * radius;
    const Point e1 = center + Point{std::cos(startAngle + sweep), std::sin(startAngle + sweep)} * radius;
    return std::min((p - e0).distance(), (p - e1).distance());
}

double _lineStrokeWidthForId(const std::unordered_map<std::int64_t, double>& widths, std::int64_t lineId)
{
    const auto it = widths.find(lineId);
    return it == widths.end() ? 8.0 : it->second;
}

double _lineHitRadius(std::int64_t lineId, const std::unordered_map<std::int64_t, double>& widths, double zoom)
{
    return std::max(6.0 / zoom, _lineStrokeWidthForId(widths, lineId) / 2 + 1.0 / zoom);
}

double segmentRadius(const CornerRadiusMap& radii, Point node, Point otherEnd)
{
    double best = 0.0;
    for (const auto& [key, r] : radii) {
        if (key.corner == node && (key.a == otherEnd || key.b == otherEnd))
            best = std::max(best, r);
    }
    return best < 1 ? 0.0 : best;
}

// ---- Full scans

std::optional<Point> getHoveredNodePosition(const HoverScene& scene, Point pan, Point pointer, double zoom,
                                            bool withLineWidths)
{
    const std::vector<HoverIndex::NodeItem> nodes = nodeItems(scene, withLineWidths);
    return nearestNode(nodes, nullptr, nodes.size(), (pointer - pan) / zoom, zoom);
}

HoverResult getHoverAt(const HoverScene& scene, const HoverProbe& probe)
{
    if (!hovers(probe.tool))
        return {};
    const Point p = (probe.pointer - probe.pan) / probe.zoom;
    const LineTables tables(scene.lines);
    const double rc = std::max(6.0 / probe.zoom, tables.widest / 2 + 1.0 / probe.zoom);

    StationBest station;
    for (int i : stationZOrder(scene.stations)) {
        const auto item = stationItem(scene, i);
        if (!item)
            continue;
        if (const auto score = stationScore(*item, p, probe.zoom))
            station.offer(*item, *score);
    }
    if (station.has) {
        HoverResult r;
        r.stationIndex = station.index;
        return r;
    }
    if (probe.nodesSelectable && probe.tool != MapTool::line
        && getHoveredNodePosition(scene, probe.pan, probe.pointer, probe.zoom))
        return {};

    const PointIndex points = buildPointIndex(scene.segments);
    const CornersByPoint corners = cornersByPoint(scene.cornerRadii);
    Best best;
    for (const HoverIndex::FilletItem& f : filletItems(scene, points, tables)) {
        const double dist = distToArc(p, f.t1, f.t2, f.clockwise, f.rho);
        if (dist > rc)
            continue;
        if (best.offer(f.z, f.lineIndex, dist, rc))
            best.winner = HoverResult{std::nullopt, f.key, std::nullopt, std::nullopt};
    }
    for (const HoverIndex::StubItem& s : stubItems(scene, points, tables, corners)) {
        const double dist = distToSegment(p, s.from, s.to);
        if (dist > rc)
            continue;
        if (best.offer(s.z, s.lineIndex, dist, rc))
            best.winner = HoverResult{std::nullopt, std::nullopt, s.key, std::nullopt};
    }
    for (int i = 0; i < static_cast<int>(scene.segments.size()); ++i) {
        const auto item = segmentItem(scene, tables, corners, i);
        if (!item)
            continue;
        const double rl = std::max(6.0 / probe.zoom, item->width / 2 + 1.0 / probe.zoom);
        const double dist = segmentDistance(*item, p);
        if (dist > rl)
            continue;
        if (best.offer(item->z, item->lineIndex, dist, rl))
            best.winner = HoverResult{item->index, std::nullopt, std::nullopt, std::nullopt};
    }
    return best.winner;
}

// ---- Index

void HoverIndex::prepare(std::uint64_t key, const HoverScene& scene)
{
    if (preparedFor(key))
        return;
    prepared_ = true;
    key_ = key;
    const LineTables tables(scene.lines);
    widths_ = tables.widths;
    widest_ = tables.widest;

    // Labels are measured once here; the scans use the same sizes.
    labelSizes_.clear();
    for (const StationDataPtr& s : scene.stations) {
        const auto known = scene.labelSizes ? scene.labelSizes->find(s->id) : StationLabelSizes::const_iterator{};
        labelSizes_[s->id] = scene.labelSizes && known != scene.labelSizes->end() ? known->second : measureStationLabel(*s);
    }
    HoverScene withSizes = scene;
    withSizes.labelSizes = &labelSizes_;

    std::vector<snap::Box> boxes;
    stations_.clear();
    for (int i : stationZOrder(scene.stations)) {
        if (auto item = stationItem(withSizes, i)) {
            boxes.push_back(stationBox(*item));
            stations_.push_back(std::move(*item));
        }
    }
    stationGrid_.build(boxes);

    boxes.clear();
    nodes_ = nodeItems(scene, true);
    widestNode_ = 8.0;
    for (const NodeItem& n : nodes_) {
        boxes.push_back(snap::Box::around(n.point, n.width / 2));
        widestNode_ = std::max(widestNode_, n.width);
    }
    nodeGrid_.build(boxes);

    const PointIndex points = buildPointIndex(scene.segments);
    const CornersByPoint corners = cornersByPoint(scene.cornerRadii);
    boxes.clear();
    fillets_ = filletItems(scene, points, tables);
    for (const FilletItem& f : fillets_) {
        snap::Box box = snap::Box::empty();
        box.include(f.key.corner);
        box.include(f.t1);
        box.include(f.t2);
        boxes.push_back(box.inflated(1e-6));
    }
    filletGrid_.build(boxes);

    boxes.clear();
    stubs_ = stubItems(scene, points, tables, corners);
    for (const StubItem& s : stubs_) {
        snap::Box box = snap::Box::empty();
        box.include(s.from);
        box.include(s.to);
        boxes.push_back(box.inflated(1e-6));
    }
    stubGrid_.build(boxes);

    boxes.clear();
    segments_.clear();
    widestSegment_ = 8.0;
    for (int i = 0; i < static_cast<int>(scene.segments.size()); ++i) {
        if (auto item = segmentItem(scene, tables, corners, i)) {
            widestSegment_ = std::max(widestSegment_, item->width);
            boxes.push_back(segmentBox(*item));
            segments_.push_back(*item);
        }
    }
    segmentGrid_.build(boxes);
}

std::optional<Point> HoverIndex::nodeAt(Point pan, Point pointer, double zoom) const
{
    if (!prepared_)
        return std::nullopt;
    const Point p = (pointer - pan) / zoom;
    found_.clear();
    nodeGrid_.query(snap::Box::around(p, 4.0 / zoom), found_);
    std::sort(found_.begin(), found_.end());
    return nearestNode(nodes_, found_.data(), found_.size(), p, zoom);
}

HoverResult HoverIndex::hoverAt(const HoverProbe& probe) const
{
    if (!prepared_ || !hovers(probe.tool))
        return {};
    const double zoom = probe.zoom;
    const Point p = (probe.pointer - probe.pan) / zoom;

    found_.clear();
    stationGrid_.query(snap::Box::around(p, 10.0 / zoom), found_);
    std::sort(found_.begin(), found_.end());
    StationBest station;
    for (std::uint32_t k : found_) {
        if (const auto score = stationScore(stations_[k], p, zoom))
            station.offer(stations_[k], *score);
    }
    if (station.has) {
        HoverResult r;
        r.stationIndex = station.index;
        return r;
    }
    if (probe.nodesSelectable && probe.tool != MapTool::line && nodeAt(probe.pan, probe.pointer, zoom))
        return {};

    const double rc = std::max(6.0 / zoom, widest_ / 2 + 1.0 / zoom);
    Best best;
    found_.clear();
    filletGrid_.query(snap::Box::around(p, rc), found_);
    std::sort(found_.begin(), found_.end());
    for (std::uint32_t k : found_) {
        const FilletItem& f = fillets_[k];
        const double dist = distToArc(p, f.t1, f.t2, f.clockwise, f.rho);
        if (dist <= rc && best.offer(f.z, f.lineIndex, dist, rc))
            best.winner = HoverResult{std::nullopt, f.key, std::nullopt, std::nullopt};
    }
    found_.clear();
    stubGrid_.query(snap::Box::around(p, rc), found_);
    std::sort(found_.begin(), found_.end());
    for (std::uint32_t k : found_) {
        const StubItem& s = stubs_[k];
        const double dist = distToSegment(p, s.from, s.to);
        if (dist <= rc && best.offer(s.z, s.lineIndex, dist, rc))
            best.winner = HoverResult{std::nullopt, std::nullopt, s.key, std::nullopt};
    }
    found_.clear();
    segmentGrid_.query(snap::Box::around(p, std::max(6.0 / zoom, widestSegment_ / 2 + 1.0 / zoom)), found_);
    std::sort(found_.begin(), found_.end());
    for (std::uint32_t k : found_) {
        const SegmentItem& item = segments_[k];
        const double rl = std::max(6.0 / zoom, item.width / 2 + 1.0 / zoom);
        const double dist = segmentDistance(item, p);
        if (dist <= rl && best.offer(item.z, item.lineIndex, dist, rl))
            best.winner = HoverResult{item.index, std::nullopt, std::nullopt, std::nullopt};
    }
    return best.winner;
}

HoverResult resolveHover(const HoverIndex& index, const HoverFreeze& freeze, const HoverProbe& probe)
{
    if (freeze.menuOpen)
        return freeze.snapshot;
    if (freeze.suppress || !freeze.pointer)
        return {};
    HoverProbe at = probe;
    at.pointer = *freeze.pointer;
    return index.hoverAt(at);
}

} // namespace vel
