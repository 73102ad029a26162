#pragma once

// Box selection of the track: the segments a box takes and the line nodes inside it.
//
// boxSelectTrack walks every segment record; TrackBoxIndex answers the same from flat tables made once per
// document and geometry revision, so a box over a huge map reads contiguous memory and does not format
// the node ids again for every box.

#include "core/id_set.h"
#include "core/point.h"
#include "core/rect.h"
#include "models/document_containers.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

// Whether two rectangles share some area (touching edges do not count).
inline bool boxOverlaps(const Rect& r, const Rect& box)
{
    return r.right > box.left && box.right > r.left && r.bottom > box.top && box.bottom > r.top;
}

// Whether p lies in r, its right and bottom edges outside.
inline bool pointInside(const Rect& r, Point p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Whether segment p1-p2 meets segment p3-p4 (touching counts), and whether the segment a-b has an end
// inside the rectangle (right and bottom edges outside) or meets one of its edges.
bool _segmentsIntersect(Point p1, Point p2, Point p3, Point p4);
bool _segmentIntersectsRect(Point a, Point b, const Rect& rect);

// What the box selects from: hidden and selection-locked segments are neither taken nor give nodes, and
// no node is selected where any station stands (hidden and locked ones included).
struct TrackBoxScene {
    const std::vector<SegmentPtr>& segments;
    const std::vector<StationDataPtr>& stations;
    const StringSet& hiddenSegmentIds;
    const StringSet& lockedSegmentIds;
};

struct TrackBoxSelection {
    IdSet::Set nodes;    // each point once, in the order the segments reach it (start before end)
    IdSet::Set segments; // in list order
};

// Segments with an end inside the box (right and bottom edges outside) or crossing one of its edges, biarcs
// whose bounds overlap it; nodes at the ends inside the box of the straight and arc segments left in (the
// ends of biarcs give none).
TrackBoxSelection boxSelectTrack(const TrackBoxScene& scene, const Rect& box, bool nodesSelectable,
                                 bool segmentsSelectable);

class TrackBoxIndex {
public:
    bool preparedFor(std::uint64_t key) const { return prepared_ && key_ == key; }
    // Node ids made for the last scene are kept where the order of the points did not change.
    void prepare(std::uint64_t key, const TrackBoxScene& scene);
    // What boxSelectTrack answers for the scene prepared.
    TrackBoxSelection select(const Rect& box, bool nodesSelectable, bool segmentsSelectable);

private:
    struct SegmentEntry {
        Point a, b;           // a line's or an arc's ends; a biarc's bounds as (left, top), (right, bottom)
        bool biarc = false;
        const std::string* id = nullptr;
    };
    struct NodeEntry {
        Point point;
        bool underStation = false;
    };

    bool prepared_ = false;
    std::uint64_t key_ = 0;
    std::vector<SegmentPtr> records_; // keeps the ids below alive
    std::vector<SegmentEntry> segments_;
    std::vector<NodeEntry> nodes_;   // in the order the segments reach them
    std::vector<std::string> nodeIds_; // by node, made when first selected
};

} // namespace vel
