// Map files and clipboard payloads, read into the editor's document as the program does.

#include "fuzz_checks.h"
#include "sample_map.h"

#include "history/editor_document.h"
#include "json/write.h"
#include "models/functions/geometry.h"
#include "provider/clipboard_paste_result.h"
#include "storage/save_file_codec.h"

#include <memory>

namespace vel::fuzz {

namespace {

// The program's document, without the services that hand fonts to the text system or run scripts:
// those are not under test here.
std::unique_ptr<EditorDocument> newDocument() { return std::make_unique<EditorDocument>(systemClock(), MapDataServices{}); }

// Saves the document and opens the saved text in a new one; both must succeed and agree. (The text
// unzipped: a save fails, if at all, in writing the JSON, and compression has a target of its own.)
void requireSavesAndReopens(EditorDocument& document)
{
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
    require(reopened->buildMapJson() == envelope, "a saved map opens to the same map");
}

// What the document holds now, taken afresh (a capture is otherwise reused until a revision moves).
json::Value freshCapture(EditorDocument& document)
{
    document.map.notifyListeners();
    document.geometry.markChanged();
    return document.captureDocumentJson();
}

} // namespace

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
    const auto mapRevision = document->map.revision();
    const auto geometryRevision = document->geometry.revision();

    const ClipboardPasteResult result =
        document->map.pasteFromClipboardText(std::string(input), document->geometry, document->selection, {37, -12});
    if (result.status != ClipboardPasteStatus::success) {
        require(document->map.revision() == mapRevision && document->geometry.revision() == geometryRevision,
                "a refused paste notifies nobody");
        require(freshCapture(*document) == before, "a refused paste changes nothing");
        return;
    }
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
    const Selection selections[] = {
        {{}, {}, {"station_a", "station_b"}, {}},
        {{nodeIdForOffset({100, 0})}, {}, {}, {}},
        {{}, {"seg_a", "seg_b", "seg_c"}, {"station_c"}, {}},
        {{}, {}, {}, {"box_1"}},
    };
    std::vector<std::string> seeds;
    for (const auto& s : selections) {
        document->selection.setMultiSelection(s.nodes, s.segments, s.stations, s.objects);
        if (const auto payload = document->map.buildClipboardPayload(document->geometry, document->selection, {0.5, 0.5}))
            seeds.push_back(json::write(*payload));
    }
    return seeds;
}

} // namespace vel::fuzz
