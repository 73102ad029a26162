#pragma once

// What lies under the pointer on the map canvas: the hovered station, corner fillet, junction stub or
// segment, and the hovered line node. Tolerances are world distances that shrink with the zoom so that
// each keeps a least size on screen (stations 10 px, segments, fillets and stubs 6 px, nodes 4 px).
//
// getHoverAt and getHoveredNodePosition scan the whole document; HoverIndex answers the same from
// geometry prepared once per document and geometry revision, visiting only what lies near the pointer.

#include "core/point.h"
#include "core/rect.h"
#include "models/document_containers.h"
#include "models/functions/join_radii.h"
#include "models/functions/snap_spatial_index.h"
#include "models/functions/station_stretch.h"
#include "models/junction_key.h"
#include "models/map_tool.h"
#include "models/metro_line.h"
#include "models/record_slots.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

// At most one member is set; all empty means nothing is hovered.
struct HoverResult {
    std::optional<int> segmentIndex;
    std::optional<JunctionKey> arcKey;
    std::optional<StubKey> stubKey;
    std::optional<int> stationIndex;

    bool empty() const { return !segmentIndex && !arcKey && !stubKey && !stationIndex; }
    friend bool operator==(const HoverResult&, const HoverResult&) = default;
};

struct LabelSize {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const LabelSize&, const LabelSize&) = default;
};
using StationLabelSizes = std::unordered_map<std::string, LabelSize>;

// The laid-out size of a station's label: the shown title in bold at the label size, then the subtitle on
// a new line at the subtitle size; a backslash followed by n breaks the line.
LabelSize measureStationLabel(const StationData& station);
// The world box of a station's label (not grown), with the label measured when `sizes` lacks the station.
Rect stationLabelBox(const StationData& station, const std::vector<SegmentPtr>& segments,
                     const std::vector<MetroLinePtr>& lines, const StationLabelSizes* sizes);

// The document and state a hover is resolved against. Callers pass the effective hidden sets and the raw
// selection-lock sets.
struct HoverScene {
    const std::vector<SegmentPtr>& segments;
    const std::vector<StationDataPtr>& stations;
    const std::vector<MetroLinePtr>& lines;
    const CornerRadiusMap& cornerRadii;
    const JunctionZIndexMap& arcZIndices;
    const StubZIndexMap& stubZIndices;
    const StringSet& hiddenSegmentIds;
    const StringSet& hiddenStationIds;
    const StringSet& lockedSegmentIds;
    const StringSet& lockedStationIds;
    const StationLabelSizes* labelSizes = nullptr;
};

// Where and how the pointer probes the scene; the pointer is local (screen pixels).
struct HoverProbe {
    MapTool tool = MapTool::select;
    double zoom = 1.0;
    Point pan;
    Point pointer;
    bool nodesSelectable = true;
};

HoverResult getHoverAt(const HoverScene& scene, const HoverProbe& probe);
// The hovered segment end point; widths of the node's lines come from `lines` when withLineWidths (else 8).
std::optional<Point> getHoveredNodePosition(const HoverScene& scene, Point pan, Point pointer, double zoom,
                                            bool withLineWidths = true);

// The snapshot of an open context menu stands in for the hover while the menu is open.
struct HoverFreeze {
    bool menuOpen = false;
    HoverResult snapshot;
    bool suppress = false; // a pan drag, an armed hold or a moved selection drag
    std::optional<Point> pointer;
};

double _distToArcFromParams(Point point, Point center, double radius, double startAngle, double sweep);
// The width of the line, 8 when the id is unknown.
inline double _lineStrokeWidthForId(const std::unordered_map<std::int64_t, double>& widths, std::int64_t lineId)
{
    const auto it = widths.find(lineId);
    return it == widths.end() ? 8.0 : it->second;
}
double _lineHitRadius(std::int64_t lineId, const std::unordered_map<std::int64_t, double>& widths, double zoom);

// Hover geometry prepared from one scene: stations with their label boxes, the node candidates, every
// fillet, stub and segment with its trimmed shape, each family in a grid. Items are kept by the slots of
// their records (models/record_slots.h), so an edit rebuilds only the items at the places it changed;
// queries put what they find into the orders the tie-breaks need (stations by z then list position,
// nodes, fillets and stubs in the point index's order, segments in list order).
class HoverIndex {
public:
    // Prepares everything afresh unless `key` equals the key it was prepared for.
    void prepare(std::uint64_t key, const HoverScene& scene);
    // Brings the index to the scene of `key`. When the lines and `settingsKey` (what the hidden and locked
    // sets and the z-index maps were made from) are those of the last preparation, only the places where
    // segments or stations changed are prepared again; otherwise everything is. The scene's corner map
    // must be the effective corner radii of its segments.
    void follow(std::uint64_t key, std::uint64_t settingsKey, const HoverScene& scene);
    bool preparedFor(std::uint64_t key) const { return prepared_ && key_ == key; }
    // Whether following these lists and settings would prepare everything afresh (as for an opened map);
    // otherwise the changes found are handed out when asked for.
    bool rebuildsAll(std::uint64_t settingsKey, const std::vector<SegmentPtr>& segments,
                     const std::vector<StationDataPtr>& stations, const std::vector<MetroLinePtr>& lines,
                     RecordListChange* segmentChange = nullptr, RecordListChange* stationChange = nullptr) const;
    // Whether the last preparation rebuilt everything.
    bool lastPreparationWasFull() const { return lastFull_; }

    HoverResult hoverAt(const HoverProbe& probe) const;
    std::optional<Point> nodeAt(Point pan, Point pointer, double zoom) const;
    // Box selection's stations: those neither hidden nor locked whose position lies inside the box (right and
    // bottom edges outside) or whose label box overlaps it; station indices, ascending.
    std::vector<int> stationsInBox(const Rect& box) const;
    // Whether any station of the scene, hidden or locked ones included, stands exactly at the point.
    bool stationStandsAt(Point point) const { return stationsAt_.contains(point); }
    // How many stations, nodes, fillets, stubs and segments the index holds.
    std::array<std::size_t, 5> counts() const;

    struct StationItem {
        int index = 0;
        std::int64_t z = 0;
        Point position;
        double ringReach = 0.0;  // ring size / 2 + stroke / 2 + 3
        double strokeWidth = 0.0;
        Rect label;
        std::optional<StationCapsule> capsule; // stretched stations only
    };
    struct NodeItem {
        Point point;
        double width = 8.0; // the widest line at the node
        std::uint32_t order = 0; // the end that places the node in the point index
    };
    struct FilletItem {
        JunctionKey key;
        Point t1, t2;
        double rho = 0.0;
        bool clockwise = false;
        std::int64_t z = 0;
        int lineIndex = -1;
        std::uint32_t node = 0, first = 0, second = 0; // ends placing it: the point, then the pair
    };
    struct StubItem {
        StubKey key;
        Point from, to;
        std::int64_t z = 0;
        int lineIndex = -1;
        std::uint32_t node = 0, end = 0; // ends placing it: the point, then its segment's end
    };
    struct SegmentItem {
        enum class Shape { line, arc, biarc } shape = Shape::line;
        int index = 0;
        std::int64_t z = 0;
        int lineIndex = -1;
        double width = 8.0;
        Point a, b; // a line's trimmed ends, an arc's ends
        double radius = 0.0;
        bool side = false;
        BiarcGeometry biarc;
    };

private:
    // A numbered set of items with reusable numbers.
    template <class T>
    struct Pool {
        std::vector<T> items;
        std::vector<char> live;
        std::vector<std::uint32_t> free;
        std::size_t count = 0;
        std::uint32_t add(T item);
        void drop(std::uint32_t k);
        void clear();
    };
    // A segment end point: the ends there (slot * 2 + 1 for an end, + 0 for a start) in list order, the
    // corner entries there, and the items made there.
    // A corner entry at a point with the places in `ends` of the pair of ends that made it.
    struct Corner {
        JunctionKey key;
        double radius = 0.0;
        std::uint32_t first = 0, second = 0;
    };
    struct PointEntry {
        std::vector<std::uint32_t> ends;
        std::vector<Corner> corners;
        std::optional<std::uint32_t> node;
        std::vector<std::uint32_t> fillets, stubs;
    };

    void rebuildAll(const HoverScene& scene);
    void addEnds(std::uint32_t slot, std::vector<Point>& dirty);
    void removeEnds(std::uint32_t slot, std::vector<Point>& dirty);
    void rebuildCorners(PointEntry& entry, Point point, const HoverScene& scene);
    void rebuildPointItems(Point point, const HoverScene& scene);
    void rebuildSegment(std::uint32_t slot, const HoverScene& scene);
    void rebuildStation(std::uint32_t slot, const HoverScene& scene);
    void dropStation(std::uint32_t slot);
    std::optional<StationCapsule> nodeCapsuleOf(const StationData& station, const HoverScene& scene) const;
    bool candidate(const BaseSegment& segment, const HoverScene& scene) const;
    // The end's place in the point index: its segment's list position, start before end. Inline: the build
    // and the queries' sorts call it for every comparison.
    std::uint64_t place(std::uint32_t end) const
    {
        return static_cast<std::uint64_t>(segmentSlots_.positionOf(end >> 1)) * 2 + (end & 1u);
    }
    const BaseSegment& segmentOfEnd(std::uint32_t end) const;

    bool prepared_ = false;
    bool lastFull_ = true;
    std::uint64_t key_ = 0;
    std::uint64_t settingsKey_ = 0;
    std::vector<MetroLinePtr> lines_;
    double widest_ = 8.0;
    double widestSegment_ = 8.0;
    std::unordered_map<std::int64_t, double> widths_;
    std::unordered_map<std::int64_t, int> lineIndexOf_;
    RecordSlots<const BaseSegment> segmentSlots_;
    RecordSlots<const StationData> stationSlots_;
    std::unordered_map<Point, PointEntry, PointHash> points_;
    std::unordered_map<Point, int, PointHash> stationsAt_;
    // Stretched stations by slot, with the capsule that keeps nodes out (made over the node candidates).
    std::unordered_map<std::uint32_t, std::optional<StationCapsule>> stretched_;
    std::vector<std::optional<StationItem>> stations_; // by station slot
    std::vector<std::optional<SegmentItem>> segments_; // by segment slot
    Pool<NodeItem> nodes_;
    Pool<FilletItem> fillets_;
    Pool<StubItem> stubs_;
    snap::GridIndex stationGrid_, nodeGrid_, filletGrid_, stubGrid_, segmentGrid_;
    mutable std::vector<std::uint32_t> found_;
};

// The view state's hover: the menu snapshot while a menu is open, nothing while suppressed or without a
// pointer, else the index's hover.
HoverResult resolveHover(const HoverIndex& index, const HoverFreeze& freeze, const HoverProbe& probe);

} // namespace vel
