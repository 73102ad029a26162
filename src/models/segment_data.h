#pragma once

#include "json/value.h"
#include "models/segments/base_segment.h"

#include <cstdint>
#include <string>

namespace vel {

// The derived record the map file writes beside each straight and arc segment; never read back.
struct SegmentData {
    std::string id;
    std::string startNodeId;
    std::string endNodeId;
    std::int64_t metroLineId = 0;
    std::int64_t zIndex = 0;

    static SegmentData fromSegment(const BaseSegment& segment);
    json::Value toJson() const;

    friend bool operator==(const SegmentData&, const SegmentData&) = default;
};

} // namespace vel
