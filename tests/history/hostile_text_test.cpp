// Text from outside the program (a paste, a font file's names, a script) may hold any bytes, while a map
// file's reader takes strict UTF-8 only. The store keeps well-formed text, so a saved map always opens
// again, to the same map.

#include "rich_map.h"

#include "core/utf8.h"
#include "storage/save_file_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>

namespace vel {
namespace {

using namespace vel::testing;

// Pieces that break JSON text or UTF-8 one way or another, and some that only look as if they might.
const std::string kPieces[] = {
    "\xFF", "\x80", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
    "\xE2\x82", "\xF0\x9F\x98", std::string(1, '\0'), "\x01", "\x1F", "\x7F", "\"", "\\", "\\u0000", "\\ud800",
    "\n\t\r\b\f", "\xC3\xA9", "\xE2\x80\xA8", "\xF0\x9F\x9A\x87", "Plain", " ",
};

// Never empty: an unnamed segment is given a default name when a map is read.
std::string hostileText(std::mt19937& rng)
{
    // Joins one to six pieces. About a quarter of them are one to five random bytes and the rest
    // come from kPieces, so broken sequences also end up next to each other and next to good text.
    std::string text;
    for (unsigned n = 1 + rng() % 6; n > 0; --n)
        text += rng() % 4 == 0 ? randomBytes(rng, 1 + rng() % 5) : kPieces[rng() % std::size(kPieces)];
    // About one text in twenty gets a run of 70000 characters with one more piece behind it, so
    // awkward bytes also turn up far into a long string.
    if (rng() % 20 == 0)
        text += std::string(70000, 'x') + kPieces[rng() % std::size(kPieces)];
    return text;
}

// The text as a JSON string literal whose bytes outside ASCII are left as they are, malformed or not: what
// another program may put on the clipboard.
std::string looseJsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed. Without the cast a byte such as 0xC3 could be negative, would
        // pass for a control character below and would index the hex table out of range.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Finds the first canvas object of a kind by a linear search. Some callers cast the object at this
// index to its concrete type, so the map from buildRichMap has to contain every kind asked for
// here.
std::size_t firstOfKind(const MapDataProvider& m, CanvasObjectKind kind)
{
    for (std::size_t i = 0; i < m.canvasObjects.size(); ++i)
        if (m.canvasObjects[i]->kind() == kind)
            return i;
    ADD_FAILURE() << "the rich map has no " << canvasObjectKindName(kind);
    return 0;
}

// One way for text into the document, and where it is found afterwards (in any document holding it).
struct Entry {
    // The getter returns a list because some entries store the same text in several places, and
    // each of them is checked.
    const char* name;
    std::function<void(EditorDocument&, const std::string&)> set;
    std::function<std::vector<std::string>(const EditorDocument&)> get;
};

// Making the change as an engine command puts the text into the history's diffs as well as the
// document, so both are saved and read back.
void inCommand(EditorDocument& d, CommandKind kind, const std::function<void()>& mutation)
{
    d.engine.executeKind(kind, mutation);
}

const std::vector<Entry>& entries()
{
    // Built once, on the first call. The functions keep no document of their own, so one entry can
    // write to the first map and later read from the reopened one. All entries run on the same map
    // and are read again at the end, so each needs a place that no later entry overwrites:
    // stations 0, 1 and 2 take a name, a title and a subtitle, and the paste adds a station of its
    // own.
    static const std::vector<Entry> all = {
        {"station name",
         [](EditorDocument& d, const std::string& t) { inCommand(d, CommandKind::updateStation, [&] { d.map.renameStation(0, t); }); },
         [](const EditorDocument& d) { return std::vector{d.map.stations[0]->name}; }},
        {"station title",
         [](EditorDocument& d, const std::string& t) { inCommand(d, CommandKind::updateStation, [&] { d.map.relabelStation(1, t); }); },
         [](const EditorDocument& d) { return std::vector{d.map.stations[1]->title}; }},
        {"station subtitle",
         [](EditorDocument& d, const std::string& t) {
             inCommand(d, CommandKind::updateStation, [&] { d.map.updateStationAt(2, d.map.stations[2]->copyWith({.subtitle = t})); });
         },
         [](const EditorDocument& d) { return std::vector{d.map.stations[2]->subtitle}; }},
        {"segment name",
         [](EditorDocument& d, const std::string& t) { inCommand(d, CommandKind::updateSegmentGeometry, [&] { d.map.renameSegmentAt(0, t); }); },
         [](const EditorDocument& d) { return std::vector{d.map.segments[0]->name()}; }},
        {"line name",
         [](EditorDocument& d, const std::string& t) {
             inCommand(d, CommandKind::updateMetroLine, [&] { d.map.updateMetroLine(d.map.metroLines[0]->copyWith({.name = t})); });
         },
         [](const EditorDocument& d) { return std::vector{d.map.metroLines[0]->name}; }},
        {"label text",
         [](EditorDocument& d, const std::string& t) {
             // The index is looked up here and again in the getter, because the getter may be
             // given another document.
             const std::size_t i = firstOfKind(d.map, CanvasObjectKind::text);
             const auto& label = static_cast<const TextLabelObjectData&>(*d.map.canvasObjects[i]);
             inCommand(d, CommandKind::updateCanvasObject, [&] { d.map.updateCanvasObjectAt(static_cast<std::int64_t>(i), label.copyWith({.text = t})); });
         },
         [](const EditorDocument& d) {
             return std::vector{static_cast<const TextLabelObjectData&>(*d.map.canvasObjects[firstOfKind(d.map, CanvasObjectKind::text)]).text};
         }},
        {"object name",
         [](EditorDocument& d, const std::string& t) {
             const auto i = static_cast<std::int64_t>(firstOfKind(d.map, CanvasObjectKind::box));
             inCommand(d, CommandKind::updateCanvasObject, [&] { d.map.renameCanvasObjectAt(i, t); });
         },
         [](const EditorDocument& d) { return std::vector{d.map.canvasObjects[firstOfKind(d.map, CanvasObjectKind::box)]->name}; }},
        {"instance name",
         [](EditorDocument& d, const std::string& t) {
             const std::string id = d.map.canvasObjects[firstOfKind(d.map, CanvasObjectKind::prefabInstance)]->id;
             inCommand(d, CommandKind::updateCanvasObject, [&] { d.map.renamePrefabInstance(id, t); });
         },
         [](const EditorDocument& d) { return std::vector{d.map.canvasObjects[firstOfKind(d.map, CanvasObjectKind::prefabInstance)]->name}; }},
        {"instance parameter",
         [](EditorDocument& d, const std::string& t) {
             // The text is used as a key, as that key's value and inside a list, so keys and
             // nested strings are covered too.
             const std::string id = d.map.canvasObjects[firstOfKind(d.map, CanvasObjectKind::prefabInstance)]->id;
             inCommand(d, CommandKind::updateCanvasObject,
                       [&] { d.map.setPrefabInstanceParamValues(id, json::Value::object({{t, t}, {"list", json::Value::array({t})}})); });
         },
         [](const EditorDocument& d) {
             const auto instance = asPrefabInstance(d.map.canvasObjects[firstOfKind(d.map, CanvasObjectKind::prefabInstance)]);
             // Read by position and not by key, because the stored key may be a repaired form of
             // the text that was given. This relies on the members keeping their order.
             const json::Member& first = instance->paramValuesJson.members()[0];
             return std::vector{first.key.str(), first.value.asString(), instance->paramValuesJson["list"].at(0).asString()};
         }},
        {"collection name",
         [](EditorDocument& d, const std::string& t) {
             inCommand(d, CommandKind::updateHierarchy, [&] { d.map.renameCollection(d.map.collections[0]->id, t); });
         },
         [](const EditorDocument& d) { return std::vector{d.map.collections[0]->name}; }},
        {"prefab name",
         [](EditorDocument& d, const std::string& t) {
             inCommand(d, CommandKind::updateHierarchy, [&] { d.map.renamePrefab(d.map.prefabs[0]->id, t); });
         },
         [](const EditorDocument& d) { return std::vector{d.map.prefabs[0]->name}; }},
        {"script name and source",
         [](EditorDocument& d, const std::string& t) {
             // Both changes belong to one command.
             inCommand(d, CommandKind::updateHierarchy, [&] {
                 d.map.renameScript(d.map.scripts[0]->id, t);
                 d.map.updateScriptSource(d.map.scripts[0]->id, t);
             });
         },
         [](const EditorDocument& d) { return std::vector{d.map.scripts[0]->name, d.map.scripts[0]->source}; }},
        {"font names",
         [](EditorDocument& d, const std::string& t) {
             // Fonts are changed directly, without a command. The new font has to land at the end
             // of the list, since the getter reads the renamed one from the front and the added
             // one from the back.
             d.map.renameCustomFont(d.map.customFonts[0]->id, t);
             d.map.addCustomFont("not really a font", "otf", t);
         },
         [](const EditorDocument& d) { return std::vector{d.map.customFonts.front()->name, d.map.customFonts.back()->name}; }},
        {"pasted station name",
         [](EditorDocument& d, const std::string& t) {
             // Selects just the fourth station, so the payload's list holds a single station whose
             // name can be replaced.
             d.selection.setMultiSelection({}, {}, {d.map.stations[3]->id});
             const std::optional<json::Value> payload = d.map.buildClipboardPayload(d.geometry, d.selection, {0.5, 0.5});
             // A failed ASSERT returns from this lambda only, and the test goes on with the
             // getter.
             ASSERT_TRUE(payload);
             // The payload is written with a placeholder name, and the raw literal is spliced into
             // the finished text. That way the malformed bytes reach the paste code without first
             // passing through json::Value or json::write. The marker includes its quotes because
             // looseJsonString brings its own.
             const std::string marker = "\"@name@\"";
             std::string text = json::write(payload->with(
                 "stations", json::Value::array({(*payload)["stations"].at(0).with("name", "@name@")})));
             text.replace(text.find(marker), marker.size(), looseJsonString(t));
             inCommand(d, CommandKind::pasteSelection, [&] {
                 EXPECT_EQ(d.map.pasteFromClipboardText(text, d.geometry, d.selection, {37, -12}).status,
                           ClipboardPasteStatus::success);
             });
         },
         [](const EditorDocument& d) { return std::vector{d.map.stations.back()->name}; }},
    };
    return all;
}

} // namespace

// Sends text through every entry of one map, saves it, opens it again and checks each place twice,
// right after the change and after reopening. The expected value is validUtf8 of the text, not the
// text itself, since malformed bytes are not kept as they came.
TEST(HostileText, ASavedMapOpensAgainToTheSameMap)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        // Adds the seed to every failure message. mt19937 gives the same sequence for the same
        // seed on every standard library, so a failing text can be made again.
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        EditorDocument d;
        buildRichMap(d, seed, 2, 8);
        std::vector<std::string> given;
        for (const Entry& entry : entries()) {
            // Grows in step with entries(), so given[i] is the text for entry i in the check after
            // reopening.
            given.push_back(hostileText(rng));
            entry.set(d, given.back());
            for (const std::string& found : entry.get(d))
                EXPECT_EQ(found, validUtf8(given.back())) << entry.name << ": as stored";
        }

        // Declared outside the macro, which runs its statement in a block of its own, because the
        // bytes are needed afterwards.
        std::string bytes;
        ASSERT_NO_THROW(bytes = SaveFileCodec::encodeJson(d.buildMapJson()));
        EditorDocument reopened;
        ASSERT_NO_THROW(reopened.hydrateFromBytes(bytes));
        // Compares the two maps whole, which also covers parts that no entry looks at.
        EXPECT_EQ(firstDifference(reopened.buildMapJson(), d.buildMapJson()), "");
        for (std::size_t i = 0; i < entries().size(); ++i)
            for (const std::string& found : entries()[i].get(reopened))
                EXPECT_EQ(found, validUtf8(given[i])) << entries()[i].name << ": reopened";
    }
}

} // namespace vel
