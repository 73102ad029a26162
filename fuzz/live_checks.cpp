// Frames of a live session as the viewer decodes and reads them.

#include "fuzz_checks.h"
#include "sample_map.h"

#include "backend/live_snapshot.h"
#include "json/parse.h"
#include "json/write.h"

namespace vel::fuzz {

// Decodes one input as a live frame and checks that the resulting event is consistent: an error
// event has an error and no reading, and any other frame must come back as a snapshot object,
// never as an end. A snapshot that could be read is then written as map JSON, parsed and written
// again, and both passes must agree. The seed function supplies frames that hold the sample map,
// and frames whose name, data or outer shape is wrong.
void checkLiveFrame(std::string_view input)
{
    const QString frame = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    const LiveViewerEvent event = decodeLiveFrame(frame);
    if (event.kind == LiveViewerEvent::Kind::error) {
        require(event.error && !event.error->empty(), "an error event without its error");
        require(!event.read, "an error event with a reading");
        return;
    }
    require(event.kind == LiveViewerEvent::Kind::snapshot, "a frame decoded to an end");
    require(event.snapshot.isObject(), "a snapshot that is not an object");
    // Both sides are booleans, so the inequality is an exclusive or: a reading needs an empty
    // readError, and a missing reading needs a non-empty one.
    require(static_cast<bool>(event.read) != !event.readError.empty(), "a snapshot both read and failed, or neither");
    if (!event.read)
        return;
    const LiveSnapshot& read = *event.read;
    require(event.snapshot.find("map_name") || read.mapName == "Untitled map", "an absent map name not read as untitled");
    // What was read writes as a map file that reads back to the same records.
    std::string text;
    try {
        text = json::write(MapSerialisation::toJson(read.data));
    } catch (const std::exception&) {
        // A number the writer cannot write (none can be read) is the only way out.
        return;
    }
    MapSerialisationData again;
    try {
        again = MapSerialisation::fromJson(json::parse(text));
    } catch (const std::exception& error) {
        require(false, std::string("a read snapshot writes a map that does not read: ") + error.what());
    }
    require(again.stations.size() == read.data.stations.size() && again.segments.size() == read.data.segments.size() &&
                again.metroLines.size() == read.data.metroLines.size(),
            "a read snapshot reads back with other records");
    // Equal counts would not notice a changed field inside a record, so the two texts are compared
    // as well.
    require(json::write(MapSerialisation::toJson(again)) == text, "a read snapshot writes differently once read back");
}

std::vector<std::string> liveFrameSeeds()
{
    const std::string map = sampleMapText();
    return {R"({"map_name":"Ring.vel","data":)" + map + R"(,"sent_at":"2026-01-02T03:04:05.678123Z"})",
            R"({"data":)" + map + "}",
            R"({"map_name":5,"data":)" + map + "}",
            R"({"data":{"schemaVersion":3}})",
            R"({"data":42})",
            "[1]",
            "not json"};
}

} // namespace vel::fuzz
