#pragma once

// Edits of one line of the map as the line panels make them: the line is found again by its id when an
// edit runs, and nothing happens when it is gone.

#include "json/value.h"
#include "models/metro_line.h"
#include "provider/colour_scheme.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vel {

class CommandEngine;
class MapDataProvider;

// The line with the id, or null.
MetroLinePtr findLine(const MapDataProvider& map, std::int64_t lineId);
// The changes written at once, outside any command (the panel records the edit later); false when the
// line is gone or nothing changed.
bool writeLine(MapDataProvider& map, std::int64_t lineId, const MetroLine::Changes& changes);
// The changes as one command of kind updateMetroLine. With a coalesce key, quick edits of the line merge
// into one undo step, and the key is also in the payload ("coalesceKey").
void commitLineEdit(CommandEngine& engine, MapDataProvider& map, std::int64_t lineId, const MetroLine::Changes& changes,
                    const std::optional<std::string>& coalesceKey, json::Value payload = {});

// A colour popover's edit of a line: every reported colour is written to the line at once (the canvas
// follows), and closing records the whole change as one command from the colour before the first report.
class LineColourEdit {
public:
    void changing(MapDataProvider& map, std::int64_t lineId, Argb colour);
    // Nothing when no colour was reported since the popover opened.
    void changed(MapDataProvider& map, CommandEngine& engine, Argb colour,
                 const std::function<std::optional<std::string>(std::int64_t lineId)>& coalesceKey);
    bool active() const { return lineId_.has_value(); }

private:
    std::optional<std::int64_t> lineId_;
    Color before_;
};

} // namespace vel
