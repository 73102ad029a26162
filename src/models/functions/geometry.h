#pragma once

// Pure helpers over points, segments and arcs shared across the program. Nodes (segment end points)
// have no record of their own: they are named by their position.

#include "core/point.h"
#include "core/rect.h"
#include "models/segments/base_segment.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vel {

// "node_" + x + "_" + y, each coordinate as formatDouble writes it; moving a node changes its id.
std::string nodeIdForOffset(const Point& point);

// The position named by a node id, or nothing when the text is not one.
std::optional<Point> offsetFromNodeId(std::string_view id);
// The same, read as the canvas and the clipboard read ids from elsewhere: (0, 0) for a text that is not a
// node id, 0 for a coordinate that does not parse.
Point offsetFromNodeIdCanvas(std::string_view id);

// Distance from point to the closed segment a-b.
double distToSegment(const Point& point, const Point& a, const Point& b);

// Distance from point to the shorter arc from start to end on a circle of the given radius; clockwise
// picks the side of the chord on which the centre lies.
double distToArc(const Point& point, const Point& start, const Point& end, bool clockwise, double radius);

// The vector scaled to length 1, or (0, 0) when it is shorter than 1e-4.
Point normalize(const Point& vector);

// Segment indices by end point, in the order the points first appear. Points compare exactly.
class PointIndex {
public:
    struct Entry {
        Point point;
        std::vector<std::size_t> segments;
    };

    void add(const Point& point, std::size_t segmentIndex);
    // The indices listed under the point, or nullptr.
    const std::vector<std::size_t>* find(const Point& point) const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<Point, std::size_t, PointHash> slots_;
};

// For every segment in order, its index under its start and then under its end (a closed segment is
// listed twice under its one point).
PointIndex buildPointIndex(const std::vector<SegmentPtr>& segments);

// Axis-aligned bounding box of the arc from startAngle through the signed sweep.
Rect arcBounds(const Point& center, double radius, double startAngle, double sweep);

// Greatest common divisor by Euclid's rule with non-negative remainders: gcd(0, -6) is -6.
std::int64_t gcd(std::int64_t a, std::int64_t b);

} // namespace vel
