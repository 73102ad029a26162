/*
 * Writes changes to one line of the map, directly or as a command. A line is replaced by a changed
 * copy, never modified. LineColourEdit joins both ways: changing() writes directly and remembers
 * the line and its first colour, then changed() puts that colour back and commits the final one,
 * so changing() has to come first.
 */
#include "widgets/line_edits.h"

#include "history/command_engine.h"
#include "provider/map_data_state.h"

namespace vel {

MetroLinePtr findLine(const MapDataProvider& map, std::int64_t lineId)
{
    for (const MetroLinePtr& line : map.metroLines)
        if (line->id == lineId)
            return line;
    return nullptr;
}

bool writeLine(MapDataProvider& map, std::int64_t lineId, const MetroLine::Changes& changes)
{
    const MetroLinePtr line = findLine(map, lineId);
    if (!line)
        return false;
    const MetroLinePtr changed = line->copyWith(changes);
    // Compared by value: a change to what the line already holds never reaches the map.
    if (*changed == *line)
        return false;
    map.updateMetroLine(changed);
    return true;
}

void commitLineEdit(CommandEngine& engine, MapDataProvider& map, std::int64_t lineId, const MetroLine::Changes& changes,
                    const std::optional<std::string>& coalesceKey, json::Value payload)
{
    ExecuteOptions options;
    if (coalesceKey) {
        options.coalesceKey = coalesceKey;
        // An object payload keeps its members and gains the key; a payload of another type is
        // replaced by a new object.
        json::ObjectBuilder builder = payload.isObject() ? json::ObjectBuilder(payload) : json::ObjectBuilder();
        payload = builder.set("coalesceKey", *coalesceKey).build();
    }
    options.payload = std::move(payload);
    engine.executeKind(CommandKind::updateMetroLine, [&map, lineId, changes] { writeLine(map, lineId, changes); },
                       std::move(options));
}

void LineColourEdit::changing(MapDataProvider& map, std::int64_t lineId, Argb colour)
{
    // The first report fixes the line; later ones go to that line even when called with another
    // id.
    if (!lineId_) {
        const MetroLinePtr line = findLine(map, lineId);
        if (!line)
            return;
        lineId_ = lineId;
        before_ = line->color;
    }
    MetroLine::Changes changes;
    changes.color = Color(colour);
    writeLine(map, *lineId_, changes);
}

void LineColourEdit::changed(MapDataProvider& map, CommandEngine& engine, Argb colour,
                             const std::function<std::optional<std::string>(std::int64_t)>& coalesceKey)
{
    if (!lineId_)
        return;
    const std::int64_t lineId = *lineId_;
    // Cleared before the writes below, so active() is already false while they run.
    lineId_.reset();
    // The engine records what its own mutation changes: the colour from before the first report goes back
    // first, so the command runs from it to the final colour.
    MetroLine::Changes before;
    before.color = before_;
    writeLine(map, lineId, before);
    MetroLine::Changes changes;
    changes.color = Color(colour);
    commitLineEdit(engine, map, lineId, changes, coalesceKey ? coalesceKey(lineId) : std::nullopt);
}

} // namespace vel
