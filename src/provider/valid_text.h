#pragma once

// Text entering the document is well-formed UTF-8. What comes from outside (a paste, a font file's name
// table, a script's result) may not be, and the map file's reader refuses a whole file over one malformed
// sequence: the store's setters pass their text through these (or validUtf8) first, each malformed
// stretch becoming U+FFFD. Records and values well-formed already come back as the same pointer or node.

#include "core/utf8.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"

namespace vel {

// Strings and keys alike.
json::Value withValidText(const json::Value& value);
StationDataPtr withValidText(const StationDataPtr& station);
MetroLinePtr withValidText(const MetroLinePtr& line);
SegmentPtr withValidText(const SegmentPtr& segment);
CanvasObjectPtr withValidText(const CanvasObjectPtr& object);

} // namespace vel
