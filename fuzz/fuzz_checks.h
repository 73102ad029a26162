#pragma once

// What each fuzz target checks about one input. The libFuzzer targets call these, and so do the
// ordinary tests, which run the saved regression inputs and the seed corpus through them: a check
// passes quietly or throws CheckFailure (any other exception escaping is a fault too).

#include "json/value.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vel {
class EditorDocument;
}

namespace vel::fuzz {

class CheckFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws CheckFailure with the message unless the property holds.
void require(bool holds, std::string_view property);

struct Target {
    std::string_view name;
    void (*check)(std::string_view input);
    // Inputs written by the program's own writers, to start the fuzzer from.
    std::vector<std::string> (*seeds)();
    // Address space an input may take beyond what the process holds: the ordinary tests hold each input
    // to it, so that code allocating in proportion to what an input only claims runs out of room.
    std::size_t headroom = std::size_t{48} << 20;
};

const std::vector<Target>& targets();
// nullptr for an unknown name.
const Target* findTarget(std::string_view name);

// The program's document, without the services that hand fonts to the text system or run scripts.
std::unique_ptr<EditorDocument> newDocument();
// What the document holds now, taken afresh (a capture is otherwise reused until a revision moves).
json::Value freshCapture(EditorDocument& document);
// Saves the document and opens the saved text in a new one; both must succeed and agree.
void requireSavesAndReopens(EditorDocument& document);

// JSON text: a document that parses writes canonical text that parses back equal, and reads the same
// inside a document that also holds an integer beyond 64 bits.
void checkJsonParse(std::string_view input);
// Map file bytes (gzip or plain): a map that opens saves, and the saved bytes open to the same map.
void checkMapFile(std::string_view input);
// One box frame: what decodes encodes and decodes again to the same key and value. The input read as
// JSON is a value that a box stores and gives back unchanged.
void checkBoxFrame(std::string_view input);
// A box data file: it opens (damage costs frames, never the box), opens again to the same entries, and
// entries written back read back.
void checkBoxStore(std::string_view input);
// Clipboard text pasted into a small map: a refused paste changes nothing; an accepted one leaves a map
// that saves and opens again to the same document.
void checkClipboardPaste(std::string_view input);
// Gzip bytes: inflating agrees under every limit (none included), a limit below the size refuses, and
// what inflates survives a round trip.
void checkGzipInflate(std::string_view input);
// Base64 text and bytes: decoding is strict and canonical, encoding round-trips.
void checkBase64(std::string_view input);
// Generator choices for a big map file (thousands of records, megabytes of text, gzip of several members,
// damaged where the input says): it reads as the same map, or fails with the same error, whether inflated
// side by side and parsed in pieces or inflated in one stream and parsed whole.
void checkBigMap(std::string_view input);
// Map file bytes: a map that opens paints a frame.
void checkOpenPaint(std::string_view input);
// A preferences box file: the keymap, window and recent-file readers give what the program can use, and
// the keymap stores what it read so that it reads back the same.
void checkPreferences(std::string_view input);
// JSON text as the professional layout record: restored over the registry's windows, every listed window
// is shown docked and listed once, the layout writes and reads back the same, and the docking operations
// keep it so.
void checkProfessionalLayout(std::string_view input);
// The head of a request to a loopback receiver: any cut of the bytes is undecided or parses as the whole,
// bytes behind a decided head change nothing, and the caps hold.
void checkHttpRequestHead(std::string_view input);
// A content type line and a notice list body: entries or a clean error; the entries' file names each
// make one path segment, and written back they read the same.
void checkNoticeList(std::string_view input);
// A manifest or a latest-release body: an update result, a build whose address stays on the release
// server, an asset of the asked platform, trimmed notes, or a clean error.
void checkUpdateManifest(std::string_view input);
// Two status bytes, a content type line and a body, as the backend client decodes them: a parse, a
// BackendException of that status, or a parser error that is none.
void checkBackendReply(std::string_view input);
// The sign-in's token reply (two status bytes, then the body) and the whole input as an id token: tokens and
// an e-mail, or an AuthException, never anything else.
void checkAuthReplies(std::string_view input);
// A shared map's reply body: a record whose document reads and then saves and opens again like any map,
// or a clean error (never a crash, never a backend error for a 2xx reply).
void checkSharedRecord(std::string_view input);
// A live session's text frame as the viewer decodes it: an error event with its error, or a snapshot object
// read into a map that writes and reads back the same, or that failed to read with its error.
void checkLiveFrame(std::string_view input);
// Label text, a family and a custom font id, split at NUL bytes, written by the SVG target and its style
// sheet: the document reads as XML and the style sheet reads back whole, with no markup in it.
void checkSvgLabel(std::string_view input);
// A web-font service's style sheet: the font address taken from it is trimmed and unquoted, and is
// fetched only over https or http to a loopback host.
void checkFontCssReply(std::string_view input);
// A streamed chat reply behind two bytes that place cuts: cut anywhere it reads the same events and fails
// alike; the end comes last, and the arguments of every call read as an object.
void checkAgentStream(std::string_view input);
// A stored assistant thread: one that reads writes text that reads back to the same text.
void checkAgentThread(std::string_view input);
// A reply's tool calls run through the assistant's tools on the sample map in one transaction: every result
// is one JSON object, a refused call changes nothing, and the map still saves and opens.
void checkAgentTools(std::string_view input);

// A count byte, that many glyph ids (two bytes each) and a font file: a face that reads subsets to the ids
// asked for, their composites' components and .notdef, each kept glyph's bytes unchanged; the subset reads
// again, and subsetting it again changes nothing.
void checkTrueTypeSubset(std::string_view input);

// Bytes as a prefab script's source, run with the program's caps and a short budget: the run returns,
// failing with a short message of valid UTF-8, or with objects whose strings are valid UTF-8 and numbers
// finite.
void checkPrefabScript(std::string_view input);
// An operation byte and its arguments: the script runner's own string and table functions give the stock
// functions' results and errors, on inputs small enough for the stock ones to end.
void checkLuaLibraryParity(std::string_view input);
// Script source and a caret: the colouring tokens cover the source; completion stays sorted and in bounds.
void checkLuaEditing(std::string_view input);

} // namespace vel::fuzz
