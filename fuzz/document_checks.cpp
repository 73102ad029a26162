// Map files, clipboard payloads and shared snapshots, read into the editor's document as the program does.

#include "fuzz_checks.h"
#include "sample_map.h"

#include "backend/backend_api_client.h"
#include "backend/http_call.h"
#include "history/editor_document.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "provider/clipboard_paste_result.h"
#include "storage/map_serialisation.h"
#include "storage/save_file_codec.h"

#include <memory>

namespace vel::fuzz {

// The services that hand fonts to the text system or run scripts are not under test here.
std::unique_ptr<EditorDocument> newDocument() { return std::make_unique<EditorDocument>(systemClock(), MapDataServices{}); }

// The text unzipped: a save fails, if at all, in writing the JSON, and compression has a target of its own.
void requireSavesAndReopens(EditorDocument& document)
{
    // Built once and used twice: it is what gets saved, and it is what the reopened document has
    // to match at the end.
    const json::Value envelope = document.buildMapJson();
    std::string text;
    try {
        text = json::write(envelope);
    } catch (const std::exception& error) {
        require(false, std::string("an open map saves: ") + error.what());
    }
    auto reopened = newDocument();
    try {
        reopened->hydrateFromJsonString(text);
    } catch (const std::exception& error) {
        require(false, std::string("a saved map opens: ") + error.what());
    }
    // The comparison is between values and not texts, so the new document must rebuild an equal
    // envelope from its own state. A field lost or defaulted while opening shows up here even
    // though nothing threw.
    require(reopened->buildMapJson() == envelope, "a saved map opens to the same map");
}

// Moves both revisions itself, so a caller that wants to compare revisions has to read them after
// this call and compare them before the next one. Without the two notifications, a change made
// without notifying could hide behind the earlier capture.
json::Value freshCapture(EditorDocument& document)
{
    document.map.notifyListeners();
    document.geometry.markChanged();
    return document.captureDocumentJson();
}

// An exception while opening counts as a refusal and ends the check quietly. Once the bytes have
// opened, any failure to save or reopen is a failed check.
void checkMapFile(std::string_view input)
{
    auto document = newDocument();
    try {
        document->hydrateFromBytes(input);
    } catch (const std::exception&) {
        return;
    }
    requireSavesAndReopens(*document);
}

// Gives the sample map as plain JSON, the same map after a pass through the document and the save
// file codec, and the JSON of default-constructed map data.
std::vector<std::string> mapFileSeeds()
{
    const std::string text = sampleMapText();
    auto document = newDocument();
    document->hydrateFromJsonString(text);
    const std::string saved = SaveFileCodec::encodeJson(document->buildMapJson());
    return {text, saved, json::write(MapSerialisation::toJson({}))};
}

void checkClipboardPaste(std::string_view input)
{
    auto document = newDocument();
    document->hydrateFromJsonString(sampleMapText());
    const json::Value before = freshCapture(*document);
    // Read after freshCapture, which moves both revisions; read before it, they would make a
    // refused paste look like one that notified.
    const auto mapRevision = document->map.revision();
    const auto geometryRevision = document->geometry.revision();

    const ClipboardPasteResult result =
        document->map.pasteFromClipboardText(std::string(input), document->geometry, document->selection, {37, -12});
    if (result.status != ClipboardPasteStatus::success) {
        // This has to come before the capture below, which moves the revisions again.
        require(document->map.revision() == mapRevision && document->geometry.revision() == geometryRevision,
                "a refused paste notifies nobody");
        require(freshCapture(*document) == before, "a refused paste changes nothing");
        return;
    }
    // The value is dropped: what counts is that a capture gets through after the paste, with both
    // revisions moved before the map is saved.
    freshCapture(*document);
    requireSavesAndReopens(*document);
}

std::vector<std::string> clipboardSeeds()
{
    auto document = newDocument();
    document->hydrateFromJsonString(sampleMapText());
    struct Selection {
        IdSet nodes, segments, stations, objects;
    };
    // Each row fills nodes, segments, stations and objects in that order: two stations, one node,
    // three segments with a station, and one object.
    const Selection selections[] = {
        {{}, {}, {"station_a", "station_b"}, {}},
        {{nodeIdForOffset({100, 0})}, {}, {}, {}},
        {{}, {"seg_a", "seg_b", "seg_c"}, {"station_c"}, {}},
        {{}, {}, {}, {"box_1"}},
    };
    std::vector<std::string> seeds;
    for (const auto& s : selections) {
        document->selection.setMultiSelection(s.nodes, s.segments, s.stations, s.objects);
        // A selection that yields no payload adds no seed, so the result may hold fewer than four.
        if (const auto payload = document->map.buildClipboardPayload(document->geometry, document->selection, {0.5, 0.5}))
            seeds.push_back(json::write(*payload));
    }
    return seeds;
}

// Dresses the input as the body of a successful reply and takes it through the reply decoder, the
// record parser and the map reader. Each of these stages may refuse it by throwing; a map that
// passes them all and opens is then held to the save and reopen rule.
void checkSharedRecord(std::string_view input)
{
    HttpReply reply;
    reply.status = 200;
    reply.contentType = "application/json";
    // The length is passed along, so zero bytes inside the input stay part of the body instead of
    // ending it.
    reply.body = QByteArray(input.data(), static_cast<qsizetype>(input.size()));
    MapRecord record;
    try {
        record = parseSharedReply(decodeBackendReply(reply));
    } catch (const BackendException&) {
        // This handler stands before the general one, which would take the error for an ordinary
        // refusal. The CheckFailure thrown here is not caught by the handler beside it, so it
        // leaves the function.
        require(false, "a 2xx reply failed as a backend error");
    } catch (const std::exception&) {
        return;
    }
    require(record.data.isObject(), "a record without a document object");
    // The microseconds must lie within 0 to 999, so they are a remainder below one millisecond and
    // not a full count.
    require(record.updatedAt.isValid() && record.updatedAtMicros >= 0 && record.updatedAtMicros < 1000,
            "a record with an invalid update time");
    MapSerialisationData data;
    try {
        data = MapSerialisation::fromJson(record.data);
    } catch (const std::exception&) {
        return;
    }
    // A document read from a share saves and opens again like any map.
    auto document = newDocument();
    try {
        document->hydrateFromJsonString(json::write(MapSerialisation::toJson(data)));
    } catch (const std::exception&) {
        // A number the writer cannot write (none can be read) is the only way out.
        return;
    }
    requireSavesAndReopens(*document);
}

// The three bodies vary the update time as well as the map: a fraction of six digits in UTC, a
// date with no time, and a time with an offset of one hour.
std::vector<std::string> sharedRecordSeeds()
{
    const std::string map = sampleMapText();
    return {R"({"name":"Test","data":)" + map + R"(,"updated_at":"2025-03-07T18:04:09.512345Z"})",
            R"({"name":"","data":{"schemaVersion":2,"document":{}},"updated_at":"2025-03-07"})",
            R"({"name":"x","data":{"schemaVersion":1},"updated_at":"2025-03-07T18:04:09+01:00"})"};
}

} // namespace vel::fuzz
