/*
 * Derives a flat record from a segment, with node ids worked out from its end points, and writes
 * it as JSON.
 */
#include "models/segment_data.h"

#include "models/functions/geometry.h"

namespace vel {

SegmentData SegmentData::fromSegment(const BaseSegment& segment)
{
    // Filled by position, so the order must follow the struct's members; lineId and zIndex would
    // swap unnoticed.
    return {segment.id(), nodeIdForOffset(segment.start()), nodeIdForOffset(segment.end()), segment.lineId(),
            segment.zIndex()};
}

json::Value SegmentData::toJson() const
{
    return json::Value::objectWithUniqueKeys({
        {"id", id},
        {"startNodeId", startNodeId},
        {"endNodeId", endNodeId},
        {"metroLineId", metroLineId},
        {"zIndex", zIndex},
    });
}

} // namespace vel
