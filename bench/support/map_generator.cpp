/*
 * Makes a synthetic map of a chosen size as the JSON the editor loads. generateMapDocument has one
 * LineDrawer draw the lines in turn, each a walk over eight headings that adds straights, arcs and
 * biarcs; then it places stations at recorded piece starts and adds notes, boxes and an image. The
 * lines must be drawn first and in order, since random numbers, piece ids and branching points
 * carry over from one line to the next.
 */
#include "map_generator.h"

#include "core/base64.h"
#include "models/functions/geometry.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vel::bench {

// Each size has two and a half segments per station (125 to 50, 5000 to 2000, 25000 to 10000),
// which generateMapDocument rounds down to a station on every second piece.
MapShape shapeOf(MapSize size)
{
    switch (size) {
    case MapSize::Small: return {4, 125, 50};
    case MapSize::Large: return {20, 5000, 2000};
    case MapSize::Huge: return {60, 25000, 10000};
    }
    return {};
}

const char* nameOf(MapSize size)
{
    switch (size) {
    case MapSize::Small: return "small";
    case MapSize::Large: return "large";
    case MapSize::Huge: return "huge";
    }
    return "?";
}

namespace {

json::Value point(Point p)
{
    return json::Value::object({{"dx", p.x}, {"dy", p.y}});
}

Point unit(Point v)
{
    // v must not be zero, as its length divides it. The diagonal (1, 1) is 1.41 long and becomes
    // (0.71, 0.71).
    return v / v.distance();
}

// The eight drawing directions; diagonals are (1, 1) steps so that a run of n grid cells stays on the grid.
constexpr Point kDirections[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

// A small PNG standing in for a traced reference map.
std::string referenceImagePng()
{
    QImage image(256, 192, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(200 + (x * 55) / 256, 210 + (y * 45) / 192, ((x / 16 + y / 16) % 2) ? 235 : 220));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Draws the lines one after another as a person would: mostly straight runs with 45-degree turns, some of
// them rounded by a fillet arc, quarter arcs and S-shaped biarcs, flyovers on z levels up to 3, and every
// third line branching off the one before it.
class LineDrawer {
public:
    LineDrawer(const MapShape& shape, unsigned seed) : shape_(shape), rng_(seed) {}

    void drawLine(std::size_t l, std::size_t count)
    {
        lineId_ = static_cast<long long>(l + 1);
        baseZ_ = l % 5 == 4 ? 1 : 0;
        flyoverLeft_ = 0;
        // Starts lie on a grid eight wide and 400 apart: l = 9 starts at (400, 400). A branching
        // line replaces this with a node a third of the way along the line before.
        Point at{static_cast<double>((l % 8) * 400), static_cast<double>((l / 8) * 400)};
        if (l % 3 == 1 && !previousLineNodes_.empty())
            at = previousLineNodes_[previousLineNodes_.size() / 3];
        // Three and eight share no factor, so eight lines in a row get eight different headings:
        // 0, 3, 6, 1 and so on.
        int dir = static_cast<int>((l * 3) % 8);
        std::vector<Point> nodes{at};
        for (std::size_t n = 0; n < count && segmentCount() < shape_.segments;) {
            const long long z = levelForNextPiece();
            const int roll = pick(100);
            const Point raw = kDirections[dir];
            // Only even headings, the axis ones of length 1, take a quarter turn; on a diagonal,
            // raw * radius would be 1.41 times too long for the arc. A diagonal with a roll below
            // 6 goes on to the S-bend instead.
            if (roll < 6 && dir % 2 == 0) {
                // A quarter turn, grid to grid.
                const int turn = pick(2) ? 2 : 6;
                const Point e = kDirections[(dir + turn) % 8];
                const double radius = 10.0 * (2 + pick(5));
                const Point end = at + raw * radius + e * radius;
                // Heading (1, 0) from (0, 0) with turn 2 and radius 20 ends at (20, 20) around the
                // centre (0, 20), which is 20 from both ends.
                addArc(at, end, at + e * radius, radius, raw, e, z);
                at = end;
                dir = (dir + turn) % 8;
                ++n;
            } else if (roll < 10) {
                // A lane change: an S-bend that leaves and arrives along the same heading.
                const Point side = kDirections[(dir + 2) % 8] * (pick(2) ? 1.0 : -1.0);
                const Point end = at + raw * (10.0 * (3 + pick(4))) + side * (10.0 * (1 + pick(2)));
                // The heading stays as it was. From (0, 0) along (1, 0), 30 ahead and 10 aside
                // ends at (30, 10) or (30, -10). The tangent needs unit(), as raw is longer on
                // diagonals.
                addBiarc(at, end, unit(raw), z);
                at = end;
                ++n;
            } else {
                const double length = 10.0 * (2 + pick(7));
                const int turn = pick(100) < 22 ? (pick(2) ? 1 : 7) : 0;
                const Point corner = at + raw * length;
                // The fillet counts as a segment of its own, so straight and fillet need room for
                // two within count; otherwise the corner stays sharp.
                if (turn != 0 && pick(100) < 40 && n + 2 <= count) {
                    // The corner rounded by the user: the straight stops short and a fillet turns 45 degrees.
                    const int next = (dir + turn) % 8;
                    const Point u = unit(raw), w = unit(kDirections[next]);
                    const double radius = 10.0 * (1 + pick(2));
                    // A 45-degree turn touches its arc at radius * tan(22.5 degrees) from the
                    // corner: 4.14 for radius 10, 8.28 for 20. The shortest straight is 20, so at
                    // least 11.7 of it is left and addStraight gets no zero length.
                    const double cut = radius * std::tan(std::numbers::pi / 8);
                    const Point p1 = corner - u * cut, p2 = corner + w * cut;
                    // The centre lies on the side turned to: u = (1, 0) with turn 1 heads for (1,
                    // 1), so inward is (0, 1); turn 7 flips it.
                    const Point inward = Point(-u.y, u.x) * (turn == 1 ? 1.0 : -1.0);
                    addStraight(at, p1, z);
                    addArc(p1, p2, p1 + inward * radius, radius, u, w, z);
                    nodes.push_back(p1);
                    at = p2;
                    dir = next;
                    n += 2;
                } else {
                    addStraight(at, corner, z);
                    at = corner;
                    dir = (dir + turn) % 8;
                    ++n;
                }
            }
            nodes.push_back(at);
        }
        previousLineNodes_ = std::move(nodes);
    }

    std::size_t segmentCount() const { return lines.size() + biarcs.size(); }

    json::Array lines;  // straights and arcs in drawing order
    json::Array biarcs; // the map file keeps biarcs in a list of their own
    // Start point and line of every piece, in drawing order.
    std::vector<std::pair<Point, long long>> pieceStarts;

private:
    // Both bounds are included, so the result is 0 to n - 1. Each draw advances the shared
    // generator: an added, dropped or moved call changes what is drawn after it for the same seed.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    long long levelForNextPiece()
    {
        // Outside a flyover, 3 pieces in 100 start one, which covers 3 to 6 turns of drawLine's
        // loop, a straight and its fillet sharing one. It lies one or two levels up: 1 or 2 for
        // base 0, 2 or 3 for base 1.
        if (flyoverLeft_ == 0 && pick(100) < 3) {
            flyoverLeft_ = 3 + pick(4);
            flyoverZ_ = std::min(3LL, baseZ_ + 1 + pick(2));
        }
        if (flyoverLeft_ == 0)
            return baseZ_;
        --flyoverLeft_;
        return flyoverZ_;
    }

    std::vector<json::Member> common(Point a, Point b, long long z, Point entry, Point exit)
    {
        // The number is the count over both lists before this piece is added, so ids follow the
        // drawing order and do not repeat between lines and biarcs.
        return {{"id", "seg_gen" + std::to_string(segmentCount())}, {"start", point(a)}, {"end", point(b)},
            {"zIndex", z}, {"lineId", lineId_}, {"entryTangent", point(entry)}, {"exitTangent", point(exit)}};
    }

    void addStraight(Point a, Point b, long long z)
    {
        const Point d = unit(b - a);
        pieceStarts.emplace_back(a, lineId_);
        lines.push_back(json::Value::object(common(a, b, z, d, d)));
    }

    void addArc(Point a, Point b, Point center, double radius, Point entry, Point exit, long long z)
    {
        std::vector<json::Member> fields = common(a, b, z, unit(entry), unit(exit));
        fields.push_back({"isArc", true});
        fields.push_back({"center", point(center)});
        fields.push_back({"radius", radius});
        pieceStarts.emplace_back(a, lineId_);
        lines.push_back(json::Value::object(std::move(fields)));
    }

    void addBiarc(Point a, Point b, Point tangent, long long z)
    {
        std::vector<json::Member> fields = common(a, b, z, tangent, tangent);
        fields.push_back({"isBiarc", true});
        pieceStarts.emplace_back(a, lineId_);
        biarcs.push_back(json::Value::object(std::move(fields)));
    }

    MapShape shape_;
    std::mt19937 rng_;
    long long lineId_ = 0;
    long long baseZ_ = 0;
    int flyoverLeft_ = 0;
    long long flyoverZ_ = 0;
    std::vector<Point> previousLineNodes_;
};

json::Value canvasObject(const char* kind, const std::string& id, Point position, double width, double height,
    long long z, std::initializer_list<json::Member> extra)
{
    std::vector<json::Member> fields{{"kind", kind}, {"id", id}, {"name", id}, {"position", point(position)},
        {"width", width}, {"height", height}, {"anchorX", 0.5}, {"anchorY", 0.5}, {"lockAspectRatio", false},
        {"rotation", 0.0}, {"opacity", 1.0}, {"zIndex", z}};
    for (const auto& field : extra)
        fields.push_back(field);
    return json::Value::object(std::move(fields));
}

} // namespace

json::Value generateMapDocument(MapSize size, unsigned seed)
{
    const MapShape shape = shapeOf(size);
    LineDrawer drawer(shape, seed);
    json::Array metroLines;
    // 125 segments over 4 lines give 31 each: the first three take 93 and leave 32.
    const std::size_t perLine = shape.segments / shape.lines;
    for (std::size_t l = 0; l < shape.lines; ++l) {
        // The id must equal the lineId_ that drawLine(l) writes into its pieces. The mask keeps
        // the colour's low 24 bits under a top byte of 0xFF: l = 0 gives 0xFF5DEB6B.
        metroLines.push_back(json::Value::object({{"id", static_cast<long long>(l + 1)},
            {"name", "Line " + std::to_string(l + 1)},
            {"color", static_cast<long long>(0xFF000000u | (0x1F4E79u * (l + 3) & 0xFFFFFFu))}, {"style", "single"},
            {"width", 6.0}, {"padding", 5.0}}));
        // The last line takes what division left over, so every size has exactly its segment count.
        drawer.drawLine(l, l + 1 == shape.lines ? shape.segments : perLine);
    }

    json::Array stations;
    const std::size_t stationEvery = std::max<std::size_t>(1, shape.segments / shape.stations);
    // With a step of 125 / 50 = 2, stations sit on pieces 0, 2, 4 and so on; the fiftieth lands on
    // piece 98, and the pieces after it get none.
    for (std::size_t i = 0; i < drawer.pieceStarts.size() && stations.size() < shape.stations; i += stationEvery) {
        const auto& [p, lineId] = drawer.pieceStarts[i];
        const std::size_t n = stations.size();
        stations.push_back(json::Value::object({{"id", "station_gen" + std::to_string(n)},
            {"nodeId", nodeIdForOffset(p)}, {"position", point(p)}, {"name", "Station " + std::to_string(n + 1)},
            {"title", ""}, {"subtitle", n % 5 == 0 ? "Interchange" : ""}, {"titleFollowsName", true},
            {"lineIds", json::Value::array({lineId})}, {"labelAngle", 90.0}, {"labelRotation", 0.0},
            {"labelAnchor", point({0, 0.5})}, {"stationState", n % 7 == 0 ? "interchange" : "normal"}}));
    }

    // Notes and framed boxes spread over the drawing, a reference image under the grid.
    json::Array canvasObjects;
    const std::size_t notes = std::max<std::size_t>(5, shape.lines * 2 / 3);
    for (std::size_t i = 0; i < notes; ++i) {
        // The row becomes a double before 60 is taken off, since 0 - 60 in size_t would wrap to a
        // huge number. Note 9 lies at (520, 340).
        const Point at{static_cast<double>((i % 8) * 400 + 120), static_cast<double>(i / 8) * 400 - 60};
        canvasObjects.push_back(canvasObject("text", "txt_gen" + std::to_string(i), at, 120, 40, 2,
            {{"text", json::Value("Label " + std::to_string(i))}}));
        if (i % 3 == 0)
            canvasObjects.push_back(canvasObject("box", "box_gen" + std::to_string(i), at + Point(0, 60), 160, 90, 0,
                {{"fillColor", static_cast<long long>(0xFFF4F1E8u)}, {"borderColor", static_cast<long long>(0xFF333333u)},
                    {"borderWidth", 2.0}, {"cornerRadius", 8.0}}));
    }
    canvasObjects.push_back(canvasObject("image", "img_gen0", {800, 600}, 2400, 1800, -5,
        {{"data", json::Value(base64Encode(referenceImagePng()))}, {"format", "png"}, {"renderGridOver", true}}));

    // The drawn pieces go under "lines" and "biarcs"; "metroLines" holds the lines that their
    // lineId refers to.
    return json::Value::object({
        {"lines", json::Value::array(std::move(drawer.lines))},
        {"segments", json::Value::array({})},
        {"nodes", json::Value::array({})},
        {"metroLines", json::Value::array(std::move(metroLines))},
        {"stations", json::Value::array(std::move(stations))},
        {"canvasObjects", json::Value::array(std::move(canvasObjects))},
        {"activeLineId", 1},
        {"showGrid", true},
        {"showWatermark", true},
        {"gridZLevel", -1},
        {"canvasUnbounded", true},
        {"canvasWidth", 400},
        {"canvasHeight", 300},
        {"stationLabelFontSize", 11.0},
        {"stationLabelSubtitleFontSize", 9.0},
        {"stationLabelSubtitleFontScale", 9.0 / 11.0},
        {"stationLabelSubtitleScalesWithLabel", true},
        {"stationLabelFontFamily", "Inter"},
        {"arcZIndices", json::Value::array({})},
        {"stubZIndices", json::Value::array({})},
        {"biarcs", json::Value::array(std::move(drawer.biarcs))},
        {"hiddenSegmentIds", json::Value::array({})},
        {"hiddenStationIds", json::Value::array({})},
        {"hiddenStubs", json::Value::array({})},
        {"hiddenArcs", json::Value::array({})},
    });
}

json::Value generateMapEnvelope(MapSize size, unsigned seed)
{
    return json::Value::object({{"schemaVersion", 2}, {"appVersion", "2608-3a"},
        {"document", generateMapDocument(size, seed)}, {"history", json::Value()}});
}

} // namespace vel::bench
