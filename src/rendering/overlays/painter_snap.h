#pragma once

// One snap engine for the document the painters draw: the previews ask it with the same arguments as
// the canvas, so both share one memoised result.

#include "models/functions/snap_engine_cache.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"

#include <memory>
#include <vector>

namespace vel {

// A new segment or line list (by identity) starts a new revision of the engine's prepared geometry.
const SnapEngine::Result& documentSnap(const std::shared_ptr<const std::vector<SegmentPtr>>& segments,
                                       const std::shared_ptr<const std::vector<MetroLinePtr>>& lines,
                                       std::int64_t activeLineId, Point cursor, double zoom,
                                       const SnapOptions& options = {});

// The segments of the list documentSnap last prepared whose snapping reach meets one of `boxes`, in list
// order; valid until the next documentSnap.
void documentSegmentsNear(const std::vector<snap::Box>& boxes, std::vector<const SnapSegment*>& out);

} // namespace vel
