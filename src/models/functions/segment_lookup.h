#pragma once

// Lookups over a document's segment list that follow it from revision to revision: segments by end point
// (the point index), by id and by place. Bringing them to a new revision costs a pointer walk over the
// list plus the segments that changed (see models/record_slots.h), so a store operation or a pointer move
// can use them after every edit.

#include "core/point.h"
#include "models/functions/snap_spatial_index.h"
#include "models/record_slots.h"
#include "models/segments/base_segment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

class SegmentLookup {
public:
    // Brings every lookup to `segments` (null records are skipped).
    void follow(const std::vector<SegmentPtr>& segments);
    // The list the lookups describe: the one last followed. Holding it keeps its records alive.
    const std::vector<SegmentPtr>& segments() const { return slots_.records(); }
    // Whether the lookups describe exactly this list (a pointer walk).
    bool describes(const std::vector<SegmentPtr>& segments) const;

    // Positions of the segments with an end exactly at `point`, ascending; a segment with both ends there
    // is listed twice.
    std::vector<std::size_t> atPoint(const Point& point) const;
    // Positions of the segments with this id, ascending.
    std::vector<std::size_t> withId(const std::string& id) const;
    // Positions of the straight and arc segments whose track may pass within `reach` of the point
    // (a superset), ascending. Biarcs are left out.
    std::vector<std::size_t> trackNear(const Point& point, double reach) const;
    // Positions of the segments that may have an end within `reach` of the point (a superset), ascending.
    std::vector<std::size_t> endsNear(const Point& point, double reach) const;
    // The resolved arc of the arc segment at a position; nothing for other kinds or an arc that does
    // not resolve.
    const std::optional<ArcGeometry>& arcAt(std::size_t position) const { return entries_[slots_.slotAt(position)].arc; }

private:
    struct Entry {
        bool present = false;
        std::optional<ArcGeometry> arc;
    };

    void add(std::uint32_t slot, bool index);
    void remove(std::uint32_t slot);
    snap::Box boxOf(const BaseSegment& segment, const std::optional<ArcGeometry>& arc) const;
    std::vector<std::size_t> positionsOf(const std::vector<std::uint32_t>& slotList) const;

    bool followed_ = false;
    RecordSlots<const BaseSegment> slots_;
    std::vector<Entry> entries_; // by slot
    std::unordered_map<Point, std::vector<std::uint32_t>, PointHash> ends_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> ids_;
    snap::GridIndex grid_;
    mutable std::vector<std::uint32_t> scratch_;
};

} // namespace vel
