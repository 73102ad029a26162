#pragma once

// What a live viewer receives: a text frame decoded to a snapshot object, and the snapshot read into a
// map. Pure functions of their input, so they run on a worker and under the fuzzer.

#include "json/value.h"
#include "storage/map_serialisation.h"

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vel {

class LiveSnapshotError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A snapshot as the viewer shows it.
struct LiveSnapshot {
    MapSerialisationData data;
    // The "map_name" text; "Untitled map" when absent or null; may be empty.
    std::string mapName;
};

// Reads a snapshot object: its "data" envelope as a map file reads it and its "map_name". Throws
// LiveSnapshotError for a snapshot that is not an object, lacks a "data" object or has a "map_name" that
// is not a text, and what reading the envelope throws.
LiveSnapshot readLiveSnapshot(const json::Value& snapshot);

// One event of the viewer's stream.
struct LiveViewerEvent {
    enum class Kind { snapshot, error, end };
    Kind kind = Kind::snapshot;
    // snapshot: the decoded object, and readLiveSnapshot of it (null with readError when it failed).
    json::Value snapshot;
    std::shared_ptr<LiveSnapshot> read;
    std::string readError;
    // error: why the frame was not delivered; end: the error that ended the stream (none for a normal close).
    std::optional<std::string> error;
};

// Decodes one text frame: an object gives a snapshot event with its reading; anything else an error event.
LiveViewerEvent decodeLiveFrame(const QString& frame);

} // namespace vel
