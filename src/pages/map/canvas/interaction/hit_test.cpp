/*
 * Finds what lies under the pointer on the map, either by scanning the whole scene or by asking
 * the grids of HoverIndex. Both routes convert the pointer to map coordinates, let a station hit
 * win outright, answer empty when a selectable node is hit, and then let fillets, stubs and
 * segments compete in that order. Exact ties depend on the order in which candidates are offered,
 * so the index sorts its grid results before scoring them. Index queries answer empty until the
 * index is prepared, and they share the scratch buffer found_, which must be cleared before a new
 * grid query.
 */
#include "pages/map/canvas/interaction/hit_test.h"

#include "models/functions/geometry.h"
#include "models/functions/labels.h"
#include "models/functions/station_metrics.h"
#include "models/station_label_constants.h"
#include "pages/map/canvas/interaction/hit_test_internal.h"
#include "rendering/text/glyph_paragraph.h"
#include "rendering/text/label_fonts.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_set>

namespace vel {

using namespace hit_test_detail;

namespace {

constexpr double kPi = 3.14159265358979323846;

bool hovers(MapTool tool)
{
    return tool == MapTool::select || tool == MapTool::delete_ || tool == MapTool::line || tool == MapTool::station;
}

// Flutter's Rect.contains: the right and bottom edges are outside.
bool rectContains(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

Rect inflate(const Rect& r, double by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// Label text holds a line break as a backslash followed by the letter n; the paragraph layout
// needs a real newline character.
QString withLineBreaks(const std::string& text)
{
    QString out = QString::fromStdString(text);
    out.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    return out;
}

} // namespace

// ---- Per-item geometry, shared by the full scans and the index

namespace hit_test_detail {

// Locked and hidden stations yield no item, so they can be neither hovered nor taken by a box.
// They still suppress nodes, because nodeItems looks at the station list itself.
std::optional<HoverIndex::StationItem> stationItemFor(const StationData& station, int index, const HoverScene& scene)
{
    if (scene.lockedStationIds.contains(station.id) || scene.hiddenStationIds.contains(station.id))
        return std::nullopt;
    HoverIndex::StationItem item;
    item.index = index;
    item.z = station.zIndex;
    item.position = station.position;
    const StationRingGeometry ring = getStationRingGeometry(station, scene.lines);
    // Measured in map units and independent of zoom; stationScore adds the slack that depends on
    // zoom. A ring size of 20 with a stroke of 4 gives 10 + 2 + 3 = 15.
    item.ringReach = ring.ringSize / 2 + ring.strokeWidth / 2 + 3;
    item.strokeWidth = ring.strokeWidth;
    item.label = stationLabelBox(station, scene.segments, scene.lines, scene.labelSizes);
    if (station.isStretched())
        item.capsule = stationCapsule(station, scene.segments, scene.lines);
    return item;
}

// Tries each pair of segments meeting at the point and keeps those of one line that have a radius
// stored for their corner. The indices i and j refer to positions in the list passed as at, so
// they are meaningful just as long as that list is unchanged.
std::vector<CornerEntry> cornerEntriesAt(Point point, const std::vector<const BaseSegment*>& at,
                                         const CornerRadiusMap& radii)
{
    std::vector<CornerEntry> out;
    for (std::size_t i = 0; i < at.size(); ++i) {
        for (std::size_t j = i + 1; j < at.size(); ++j) {
            const BaseSegment& a = *at[i];
            const BaseSegment& b = *at[j];
            if (a.lineId() != b.lineId())
                continue;
            const Point farA = farEnd(a, point);
            const Point farB = farEnd(b, point);
            // The cosine between the legs is below -0.95 when they are within about 18 degrees of
            // a straight line, and such a pair is treated as running straight on.
            if (dot(normalize(farA - point), normalize(farB - point)) < -0.95)
                continue;
            const JunctionKey key = JunctionKey::make(point, farA, farB);
            const auto found = radii.find(key);
            if (found == radii.end())
                continue;
            // Two segments with the same far end produce the same key; the first pair found keeps
            // the entry, so one corner does not give two fillets.
            if (std::none_of(out.begin(), out.end(), [&key](const CornerEntry& e) { return e.key == key; }))
                out.push_back({key, found->second, i, j});
        }
    }
    return out;
}

// Turns a stored corner into the arc that rounds it. The stored radius serves as the distance from
// the corner to the tangent points, while rho is the radius of the arc itself. Corners with a
// value under 1, before or after clamping, give nothing.
std::optional<HoverIndex::FilletItem> filletItem(const CornerEntry& entry, const std::vector<const BaseSegment*>& at,
                                                 const HoverScene& scene,
                                                 const std::unordered_map<std::int64_t, int>& lineIndexOf)
{
    const JunctionKey& key = entry.key;
    const double r = entry.radius;
    if (r < 1)
        return std::nullopt;
    const Point c = key.corner;
    // Clamping to half the shorter leg keeps the fillets at both ends of a segment from
    // overlapping. Legs of 10 and 30 with a stored value of 8 give t = 5.
    const double t = std::clamp(r, 0.0, std::min((key.a - c).distance(), (key.b - c).distance()) / 2);
    if (t < 1)
        return std::nullopt;
    const Point u = normalize(key.a - c);
    const Point v = normalize(key.b - c);
    // Legs pointing in nearly opposite directions would make the divisor of rho vanish.
    if (dot(u, v) + 1 < 0.001)
        return std::nullopt;
    const double cr = u.x * v.y - u.y * v.x;
    HoverIndex::FilletItem item;
    item.key = key;
    item.t1 = c + u * t;
    item.t2 = c + v * t;
    // This is t times the tangent of half the angle between the legs, written without
    // trigonometric calls. Legs at a right angle have cross product 1 and dot product 0, so rho
    // equals t; legs 120 degrees apart give about 1.73 t.
    item.rho = t * std::abs(cr) / (dot(u, v) + 1);
    item.clockwise = cr < 0;
    const BaseSegment* legA = nullptr;
    const BaseSegment* legB = nullptr;
    for (const BaseSegment* s : at) {
        const Point far = farEnd(*s, c);
        if (far == key.a)
            legA = s;
        if (far == key.b)
            legB = s;
    }
    // A z stored for the corner overrides the legs; otherwise the fillet takes the higher of the
    // two, or that of the one leg found.
    if (const std::int64_t* z = scene.arcZIndices.find(key))
        item.z = *z;
    else if (legA && legB)
        item.z = std::max(legA->zIndex(), legB->zIndex());
    else if (legA)
        item.z = legA->zIndex();
    else if (legB)
        item.z = legB->zIndex();
    // A line missing from the table gets -1, which loses to a listed line at the same z in Best.
    const auto lineIndex = [&lineIndexOf](std::int64_t id) {
        const auto it = lineIndexOf.find(id);
        return it == lineIndexOf.end() ? -1 : it->second;
    };
    item.lineIndex = legA ? lineIndex(legA->lineId()) : legB ? lineIndex(legB->lineId()) : -1;
    return item;
}

} // namespace hit_test_detail

namespace {

std::optional<HoverIndex::StationItem> stationItem(const HoverScene& scene, int index)
{
    return stationItemFor(*scene.stations[static_cast<std::size_t>(index)], index, scene);
}

// The score of a station hit, or nothing.
std::optional<double> stationScore(const HoverIndex::StationItem& item, Point p, double zoom)
{
    const double d = (p - item.position).distance();
    // The ring can be hit within 10 screen pixels of the centre even when it is drawn smaller.
    // With a reach of 15, zoom 0.5 gives max(20, 19) = 20 map units and zoom 4 gives max(2.5,
    // 15.5) = 15.5.
    const double rs = std::max(10.0 / zoom, item.ringReach + 2.0 / zoom);
    const Rect label = inflate(item.label, 4.0 / zoom);
    const bool inLabel = rectContains(label, p);
    bool ringHit = d < rs;
    if (!ringHit && item.capsule)
        ringHit = stationCapsuleContains(*item.capsule, p, item.strokeWidth / 2 + 3 + 2.0 / zoom);
    if (!ringHit && !inLabel)
        return std::nullopt;
    // Inside the label the score is the distance to the label's centre, even if the ring was hit
    // as well. StationBest prefers lower scores, so of two overlapping labels at the same z the
    // one centred nearer the pointer wins.
    if (inLabel)
        return (p - Point{(label.left + label.right) / 2, (label.top + label.bottom) / 2}).distance();
    return d;
}

// Lists the points where visible, unlocked segments end, leaving out those at a station's position
// or inside a stretched station's capsule. Without line widths, the capsules and node widths are
// worked out from an empty line list.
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
    // Runs over all stations, hidden and locked ones included, so a node under such a station
    // stays out too.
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
        // The entries index candidates, from which the point index was built, and not
        // scene.segments. The node takes the widest line meeting there, with 8 as the minimum.
        for (std::size_t i : entry.segments)
            wn = std::max(wn, _lineStrokeWidthForId(widths, candidates[i]->lineId()));
        out.push_back({entry.point, wn});
    }
    return out;
}

// The fillets in the corner map's order: by point in the point index's order, then by the pair.
std::vector<HoverIndex::FilletItem> filletItems(const HoverScene& scene, const PointIndex& points,
                                                const LineTables& tables)
{
    std::vector<HoverIndex::FilletItem> out;
    std::vector<const BaseSegment*> at;
    for (const PointIndex::Entry& entry : points.entries()) {
        at.clear();
        // The point index must have been built from scene.segments, since its entries are used as
        // positions in that list. The raw pointers are borrowed from the scene and are gathered
        // afresh for the next point.
        for (std::size_t i : entry.segments)
            at.push_back(scene.segments[i].get());
        for (const CornerEntry& corner : cornerEntriesAt(entry.point, at, scene.cornerRadii))
            if (auto item = filletItem(corner, at, scene, tables.indexOf))
                out.push_back(*item);
    }
    return out;
}

// The corner entries by corner point, so a node's trims and a segment's radii do not scan the whole map.
using CornersByPoint = std::unordered_map<Point, std::vector<std::pair<const JunctionKey*, double>>, PointHash>;

// Stores the addresses of the map's keys, not copies, so the radius map must outlive the result
// and stay unchanged while it is in use.
CornersByPoint cornersByPoint(const CornerRadiusMap& radii)
{
    CornersByPoint corners;
    for (const auto& [key, r] : radii)
        corners[key.corner].push_back({&key, r});
    return corners;
}

// Takes the largest radius among the corners at node that have a leg towards otherEnd. Radii of 4
// and 7 give 7; a best value under 1 becomes 0, in step with filletItem, which makes no fillet for
// it.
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
    std::vector<const BaseSegment*> at;
    std::vector<std::pair<HoverIndex::StubItem, std::size_t>> found;
    // A named empty list lets the call below bind a reference for points without corners, so the
    // lists of the other points are not copied.
    const std::vector<std::pair<const JunctionKey*, double>> none;
    for (const PointIndex::Entry& entry : points.entries()) {
        at.clear();
        for (std::size_t i : entry.segments)
            at.push_back(scene.segments[i].get());
        const auto here = corners.find(entry.point);
        found.clear();
        stubsAt(entry.point, at, here == corners.end() ? none : here->second, scene, tables.indexOf, found);
        // The number paired with the stub is dropped here, since the scan already offers stubs in
        // point order.
        for (const auto& [item, i] : found)
            out.push_back(item);
    }
    return out;
}

std::optional<HoverIndex::SegmentItem> segmentItem(const HoverScene& scene, const LineTables& tables,
                                                   const CornersByPoint& corners, int index)
{
    return segmentItemFor(*scene.segments[static_cast<std::size_t>(index)], index, scene, tables.widths,
                          tables.indexOf,
                          [&corners](Point node, Point otherEnd) { return radiusAt(corners, node, otherEnd); });
}

double segmentDistance(const HoverIndex::SegmentItem& item, Point p)
{
    switch (item.shape) {
    case HoverIndex::SegmentItem::Shape::arc:
        return distToArc(p, item.a, item.b, item.side, item.radius);
    case HoverIndex::SegmentItem::Shape::biarc:
        // A biarc is two arcs joined end to end, so its distance is that to the nearer one.
        return std::min(_distToArcFromParams(p, item.biarc.center0, item.biarc.radius0, item.biarc.startAngle0,
                                             item.biarc.span0),
                        _distToArcFromParams(p, item.biarc.center1, item.biarc.radius1, item.biarc.startAngle1,
                                             item.biarc.span1));
    case HoverIndex::SegmentItem::Shape::line:
        break;
    }
    return distToSegment(p, item.a, item.b);
}

// The running best of fillets, stubs and segments.
struct Best {
    bool has = false;
    std::int64_t z = 0;
    int line = -1;
    double norm = kInf;
    double dist = kInf;
    HoverResult winner;

    // Ranks by z, then line index, then distance relative to reach, then plain distance. Dividing
    // by reach lets lines of different width compete evenly: 4 away with a reach of 10 scores 0.4
    // and beats 3 away with a reach of 6, which scores 0.5. The comparisons are strict, so of two
    // equal candidates the one offered first stays. The caller must set winner when this returns
    // true, because the method updates just the ranking values.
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

    void offer(std::int64_t itemZ, int itemIndex, double s)
    {
        // Unlike in Best, an equal score replaces the holder, so among stations with the same z
        // and score the one offered last wins. Callers therefore have to offer them in a fixed
        // order.
        if (!has || itemZ > z || (itemZ == z && s <= score)) {
            has = true;
            z = itemZ;
            score = s;
            index = itemIndex;
        }
    }
};

// A null order means the list's own order. The strict comparison keeps the first of equally near
// nodes, so the order decides ties.
std::optional<Point> nearestNode(const std::vector<HoverIndex::NodeItem>& nodes, const std::uint32_t* order,
                                 std::size_t count, Point p, double zoom)
{
    std::optional<Point> result;
    double best = kInf;
    for (std::size_t k = 0; k < count; ++k) {
        const HoverIndex::NodeItem& node = nodes[order ? order[k] : k];
        // A node of width 8 can be hit within 4 map units at zoom 1 or more; at zoom 0.5 the 4
        // screen pixels amount to 8 map units and take over.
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
        // The leading newline puts the subtitle under the title within one paragraph, so a single
        // layout gives the size of both. An empty subtitle adds no run and hence no blank line.
        subtitle.text = QStringLiteral("\n") + withLineBreaks(station.subtitle);
        subtitle.font = {family, kStationLabelSubtitleFontSize(), 400, false, 1.1};
        spec.runs.push_back(std::move(subtitle));
    }
    spec.align = textAlignForAnchor(station.labelAnchor);
    const GlyphParagraphPtr paragraph = ParagraphCache::instance().layout(spec);
    return {paragraph->width(), paragraph->height()};
}

// Uses a size from the table when there is one and measures the text otherwise; sizes may be null
// or lack the station.
Rect stationLabelBox(const StationData& station, const std::vector<SegmentPtr>& segments,
                     const std::vector<MetroLinePtr>& lines, const StationLabelSizes* sizes)
{
    LabelSize size;
    // With a null table this is a default iterator that must not be compared or dereferenced,
    // which is why the test below checks sizes first.
    const auto found = sizes ? sizes->find(station.id) : StationLabelSizes::const_iterator{};
    if (sizes && found != sizes->end())
        size = found->second;
    else
        size = measureStationLabel(station);
    // The label and stretch helpers are given the outer diameter, hence the doubling.
    const double outer = 2 * getStationOuterRadius(station, lines);
    return getLabelBounds(station.position, station.labelAnchor, station.labelAngle, station.labelRotation, outer,
                          size.width, size.height, stationStretchGeom(station, segments, lines, outer));
}

// ---- Small helpers

double _distToArcFromParams(Point p, Point center, double radius, double startAngle, double sweep)
{
    // The difference of two angles can leave the range from -pi to pi, so it is wrapped before
    // being compared with the sweep. A point at angle -3 with a start angle of 3 gives -6, which
    // wraps to about 0.28.
    double a = std::atan2(p.y - center.y, p.x - center.x) - startAngle;
    while (a < -kPi)
        a += 2 * kPi;
    while (a > kPi)
        a -= 2 * kPi;
    const double s = std::abs(sweep);
    // Within the sweep the distance is measured radially, elsewhere to the nearer arc end. For
    // radius 10 about the origin, start 0 and sweep pi/2, the point (9, 12) is 5 away, while (0,
    // -10) lies outside the sweep and is about 14.1 from the end at (10, 0).
    if ((sweep >= 0 && a >= 0 && a <= s) || (sweep < 0 && a >= -s && a <= 0))
        return std::abs((p - center).distance() - radius);
    const Point e0 = center + Point{std::cos(startAngle), std::sin(startAngle)} * radius;
    const Point e1 = center + Point{std::cos(startAngle + sweep), std::sin(startAngle + sweep)} * radius;
    return std::min((p - e0).distance(), (p - e1).distance());
}

double _lineHitRadius(std::int64_t lineId, const std::unordered_map<std::int64_t, double>& widths, double zoom)
{
    // At least 6 screen pixels, or half the stroke plus one pixel. A stroke of 10 gives 6 map
    // units at zoom 1 and 5.5 at zoom 2.
    return std::max(6.0 / zoom, _lineStrokeWidthForId(widths, lineId) / 2 + 1.0 / zoom);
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
    // Fillets and stubs share this reach, taken from the widest line of the map, whereas a segment
    // below is tested with its own width.
    const double rc = std::max(6.0 / probe.zoom, tables.widest / 2 + 1.0 / probe.zoom);

    StationBest station;
    for (int i : stationZOrder(scene.stations)) {
        const auto item = stationItem(scene, i);
        if (!item)
            continue;
        if (const auto score = stationScore(*item, p, probe.zoom))
            station.offer(item->z, item->index, *score);
    }
    // A station hit ends the search, whatever the z of the tracks running under it.
    if (station.has) {
        HoverResult r;
        r.stationIndex = station.index;
        return r;
    }
    // A node under the pointer yields an empty result, so the track beneath it is not reported as
    // hovered. The line tool skips this step and can still hit track at a node.
    if (probe.nodesSelectable && probe.tool != MapTool::line
        && getHoveredNodePosition(scene, probe.pan, probe.pointer, probe.zoom))
        return {};

    const PointIndex points = buildPointIndex(scene.segments);
    const CornersByPoint corners = cornersByPoint(scene.cornerRadii);
    // One Best runs through all three loops, so on an exact tie a fillet beats a stub and a stub
    // beats a segment.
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

// ---- Index queries

std::array<std::size_t, 5> HoverIndex::counts() const
{
    return {stationGrid_.size(), nodes_.count, fillets_.count, stubs_.count, segmentGrid_.size()};
}

std::optional<Point> HoverIndex::nodeAt(Point pan, Point pointer, double zoom) const
{
    if (!prepared_)
        return std::nullopt;
    const Point p = (pointer - pan) / zoom;
    found_.clear();
    nodeGrid_.query(snap::Box::around(p, 4.0 / zoom), found_);
    // Grid results come in no order to rely on; sorting by place gives nearestNode a fixed order
    // for settling ties between equally near nodes.
    std::sort(found_.begin(), found_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return place(nodes_.items[a].order) < place(nodes_.items[b].order);
    });
    return nearestNode(nodes_.items, found_.data(), found_.size(), p, zoom);
}

// Returns ascending list positions of the stations whose position lies in the box or whose label
// overlaps it. Both paths below apply the same test and give the same order.
std::vector<int> HoverIndex::stationsInBox(const Rect& r) const
{
    std::vector<int> out;
    if (!prepared_)
        return out;
    const auto taken = [&r](const StationItem& item) {
        const Rect& label = item.label;
        return rectContains(r, item.position)
            || (r.right > label.left && label.right > r.left && r.bottom > label.top && label.bottom > r.top);
    };
    // A box over much of the map takes most stations: walking them in list order needs neither the grid
    // nor a sort.
    const snap::Box& all = stationGrid_.bounds();
    const double covered = std::max(0.0, std::min(r.right, all.maxX) - std::max(r.left, all.minX))
        * std::max(0.0, std::min(r.bottom, all.maxY) - std::max(r.top, all.minY));
    // The full walk is chosen when the overlap exceeds a quarter of the grid's area. For a grid of
    // 1000 by 800, an overlap of 500 by 500 gives 1,000,000 against 800,000 and walks the list,
    // while 400 by 400 gives 640,000 and queries the grid.
    if (covered * 4 > (all.maxX - all.minX) * (all.maxY - all.minY)) {
        for (std::size_t p = 0; p < stationSlots_.size(); ++p) {
            const std::uint32_t slot = stationSlots_.slotAt(p);
            // A station without an item, such as a hidden or locked one, has an empty slot and
            // must be skipped before it is dereferenced.
            if (slot < stations_.size() && stations_[slot] && taken(*stations_[slot]))
                out.push_back(static_cast<int>(p));
        }
        return out;
    }
    found_.clear();
    stationGrid_.query(boxOf(r), found_);
    for (std::uint32_t slot : found_) {
        if (taken(*stations_[slot]))
            out.push_back(static_cast<int>(stationSlots_.positionOf(slot)));
    }
    // The grid yields slots in its own order, so the positions are sorted to match the full walk.
    std::sort(out.begin(), out.end());
    return out;
}

HoverResult HoverIndex::hoverAt(const HoverProbe& probe) const
{
    if (!prepared_ || !hovers(probe.tool))
        return {};
    const double zoom = probe.zoom;
    const Point p = (probe.pointer - probe.pan) / zoom;

    // Stations in z order, ties by list position.
    found_.clear();
    // Of the margins stationScore uses, 10 / zoom is the widest, the others being 2 / zoom and 4 /
    // zoom. A narrower query could lose stations that would score.
    stationGrid_.query(snap::Box::around(p, 10.0 / zoom), found_);
    std::vector<std::pair<std::pair<std::int64_t, std::size_t>, std::uint32_t>> order;
    order.reserve(found_.size());
    for (std::uint32_t slot : found_)
        order.push_back({{stations_[slot]->z, stationSlots_.positionOf(slot)}, slot});
    std::sort(order.begin(), order.end());
    StationBest station;
    for (const auto& [key, slot] : order) {
        if (const auto score = stationScore(*stations_[slot], p, zoom))
            station.offer(key.first, static_cast<int>(key.second), *score);
    }
    if (station.has) {
        HoverResult r;
        r.stationIndex = station.index;
        return r;
    }
    // nodeAt overwrites found_. That is harmless here because the station slots were copied into
    // order and the buffer is cleared again before the fillet query.
    if (probe.nodesSelectable && probe.tool != MapTool::line && nodeAt(probe.pan, probe.pointer, zoom))
        return {};

    const double rc = std::max(6.0 / zoom, widest_ / 2 + 1.0 / zoom);
    Best best;
    found_.clear();
    filletGrid_.query(snap::Box::around(p, rc), found_);
    // Sorting by node and then by the two legs follows the order in which filletItems produces
    // them, so ties in Best fall as they do in the full scan.
    std::sort(found_.begin(), found_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const FilletItem& x = fillets_.items[a];
        const FilletItem& y = fillets_.items[b];
        return std::tuple(place(x.node), place(x.first), place(x.second))
            < std::tuple(place(y.node), place(y.first), place(y.second));
    });
    for (std::uint32_t k : found_) {
        const FilletItem& f = fillets_.items[k];
        const double dist = distToArc(p, f.t1, f.t2, f.clockwise, f.rho);
        if (dist <= rc && best.offer(f.z, f.lineIndex, dist, rc))
            best.winner = HoverResult{std::nullopt, f.key, std::nullopt, std::nullopt};
    }
    found_.clear();
    stubGrid_.query(snap::Box::around(p, rc), found_);
    // Stubs are ordered by node and then by end for the same reason.
    std::sort(found_.begin(), found_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const StubItem& x = stubs_.items[a];
        const StubItem& y = stubs_.items[b];
        return std::pair(place(x.node), place(x.end)) < std::pair(place(y.node), place(y.end));
    });
    for (std::uint32_t k : found_) {
        const StubItem& s = stubs_.items[k];
        const double dist = distToSegment(p, s.from, s.to);
        if (dist <= rc && best.offer(s.z, s.lineIndex, dist, rc))
            best.winner = HoverResult{std::nullopt, std::nullopt, s.key, std::nullopt};
    }
    found_.clear();
    // The query uses the widest segment's reach so that no wide segment is missed; the loop then
    // tests each one found against its own reach.
    segmentGrid_.query(snap::Box::around(p, std::max(6.0 / zoom, widestSegment_ / 2 + 1.0 / zoom)), found_);
    std::sort(found_.begin(), found_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return segmentSlots_.positionOf(a) < segmentSlots_.positionOf(b);
    });
    for (std::uint32_t slot : found_) {
        const SegmentItem& item = *segments_[slot];
        const double rl = std::max(6.0 / zoom, item.width / 2 + 1.0 / zoom);
        const double dist = segmentDistance(item, p);
        // The reported index is the slot's position in the list, the same value the sort above
        // uses, and not the index stored in the item.
        if (dist <= rl && best.offer(item.z, item.lineIndex, dist, rl))
            best.winner = HoverResult{static_cast<int>(segmentSlots_.positionOf(slot)), std::nullopt, std::nullopt,
                                      std::nullopt};
    }
    return best.winner;
}

// An open menu keeps the hover it was opened with. Otherwise suppression or a missing pointer
// clears the hover, and the frozen pointer replaces the probe's while pan, zoom and tool still
// come from the probe.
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
