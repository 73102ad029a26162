#pragma once

// The painter's segments on a grid of their drawn bounds (arcs and biarcs with their bulge), followed from
// one document revision to the next by a pointer walk, so that a frame on screen visits only the segments
// near its view and a station only the segments near it; the stations likewise on a grid of their places. A
// few documents are kept (the editor's map and the previews' maps), each followed on its own.

#include "core/rect.h"
#include "models/functions/snap_spatial_index.h"
#include "models/record_slots.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "rendering/lines/lines.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vel {

class SegmentViewIndex {
public:
    // Brings the index to the list: the unchanged records keep their bounds.
    void follow(const std::vector<SegmentPtr>& segments);

    // Appends, ascending, the position of every segment whose drawn geometry may reach into the area (a
    // superset); every position for an area that is not finite.
    void candidatesIn(const Rect& area, std::vector<int>& out) const;
    // The number of segments of the followed list under the line and level.
    std::size_t countAt(const LineZKey& key) const;
    // Every segment of the followed list under its (line, z).
    const SegmentsByLineZ& groups() const { return groups_; }
    std::size_t size() const { return slots_.size(); }

private:
    RecordSlots<const BaseSegment> slots_;
    snap::GridIndex grid_;
    std::unordered_map<LineZKey, std::size_t, LineZKeyHash> counts_;
    SegmentsByLineZ groups_;
    mutable std::vector<std::uint32_t> found_;
};

// The index of the list, followed to it; kept for the process (a handful of lists).
const SegmentViewIndex& segmentViewIndexFor(const std::vector<SegmentPtr>& segments);

class StationViewIndex {
public:
    // Brings the index to the list; laid out again only when a record changed.
    void follow(const std::vector<StationDataPtr>& stations);

    // Appends, ascending, the position of every station whose place, grown by the sum of its stretches,
    // meets the area (a superset; every station without a finite place or stretch, and every position for
    // an area that is not finite).
    void candidatesIn(const Rect& area, std::vector<int>& out) const;

private:
    std::vector<StationDataPtr> records_;
    snap::GridIndex grid_;
    mutable std::vector<std::uint32_t> found_;
};

// The index of the list, followed to it; kept for the process (a handful of lists).
const StationViewIndex& stationViewIndexFor(const std::vector<StationDataPtr>& stations);

// The bounds a segment can draw in, without stroke width: the chord, plus an arc's circle part and a biarc's
// two circles; not finite for a segment whose ends are not.
Rect segmentDrawnBounds(const BaseSegment& segment);

} // namespace vel
