/*
 * Turns a viewer's text frame into an event: decodeLiveFrame parses it and passes the object to
 * readLiveSnapshot, which checks its shape and builds the map data. Failures of either step are
 * written into the event, so a std::exception from them does not reach decodeLiveFrame's caller.
 */
#include "backend/live_snapshot.h"

#include "json/parse.h"

namespace vel {

namespace {

constexpr const char* kUntitledMap = "Untitled map";

} // namespace

LiveSnapshot readLiveSnapshot(const json::Value& snapshot)
{
    if (!snapshot.isObject())
        throw LiveSnapshotError("a live snapshot is not a JSON object");
    LiveSnapshot read;
    // An absent or null name takes the default, while an empty text is kept as sent.
    if (const json::Value* name = snapshot.find("map_name"); name && !name->isNull()) {
        if (!name->isString())
            throw LiveSnapshotError("\"map_name\" of a live snapshot is not a text");
        read.mapName = name->asString();
    } else {
        read.mapName = kUntitledMap;
    }
    const json::Value* data = snapshot.find("data");
    if (!data || !data->isObject())
        throw LiveSnapshotError("\"data\" of a live snapshot is not an object");
    read.data = MapSerialisation::fromJson(*data);
    return read;
}

LiveViewerEvent decodeLiveFrame(const QString& frame)
{
    LiveViewerEvent event;
    try {
        json::Value value = json::parse(frame.toStdString());
        if (!value.isObject()) {
            event.kind = LiveViewerEvent::Kind::error;
            event.error = "a live frame is not a JSON object";
            return event;
        }
        event.snapshot = std::move(value);
    } catch (const std::exception& error) {
        event.kind = LiveViewerEvent::Kind::error;
        event.error = std::string("a live frame is not JSON: ") + error.what();
        return event;
    }
    // A frame that parsed but cannot be read stays a snapshot event, with read null and the reason
    // in readError.
    try {
        event.read = std::make_shared<LiveSnapshot>(readLiveSnapshot(event.snapshot));
    } catch (const std::exception& error) {
        event.readError = error.what();
    }
    return event;
}

} // namespace vel
