// Box frames and box files: the preferences and the other boxes are read from whatever is on disk.

#include "fuzz_checks.h"

#include "core/debug_log.h"
#include "json/parse.h"
#include "storage/box_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace vel::fuzz {

namespace {

// Values compared by what the writer makes of them: a stored NaN is the same NaN, though not equal.
std::string bytesOf(const BoxKey& key, const std::optional<BoxValue>& value)
{
    return encodeBoxFrame(key, value ? &*value : nullptr);
}

// Every entry of the box, string keys only (the program never writes others), as written.
std::map<std::string, std::string> entriesOf(const Box& box)
{
    std::map<std::string, std::string> entries;
    for (const auto& key : box.keys())
        entries.emplace(key, bytesOf(key, box.get(key)));
    return entries;
}

// One folder for the whole run; each input starts from an empty one.
QString scratchFolder()
{
    static const QTemporaryDir dir;
    return dir.path();
}

} // namespace

void checkBoxFrame(std::string_view input)
{
    try {
        const DecodedBoxFrame frame = decodeBoxFrame(input);
        // A value that was read can be written (depth, UTF-8 and sizes were checked on the way in).
        const std::string encoded = bytesOf(frame.key, frame.value);
        const DecodedBoxFrame again = decodeBoxFrame(encoded);
        require(bytesOf(again.key, again.value) == encoded, "a decoded frame encodes to the same key and value");
    } catch (const BoxFormatError&) {
    }

    json::Value json;
    try {
        json = json::parse(input);
    } catch (const json::ParseError&) {
        return;
    }
    const BoxValue value = boxValueFromJson(json);
    std::string frame;
    try {
        frame = encodeBoxFrame(std::string("k"), &value);
    } catch (const BoxError&) {
        return; // nested deeper than a box holds
    }
    const DecodedBoxFrame back = decodeBoxFrame(frame);
    require(back.value == value, "a stored value reads back equal");
    const auto asJson = boxValueToJson(*back.value);
    require(asJson && *asJson == json, "a stored JSON value reads back as the same JSON");
}

std::vector<std::string> boxFrameSeeds()
{
    const BoxValue values[] = {
        BoxValue("normal"),
        BoxValue(std::vector<std::string>{"/maps/a.vel", "/maps/b.vel"}),
        BoxValue(BoxValue::Map{{BoxValue("left"), BoxValue(10.0)}, {BoxValue("top"), BoxValue(-20.5)}}),
        BoxValue(BoxValue::List{BoxValue(), BoxValue(true), BoxValue(std::int64_t{9007199254740993}),
                                BoxValue(std::vector<std::int64_t>{1, INT64_MAX}), BoxValue(BoxValue::Bytes{0, 255}),
                                BoxValue(std::vector<double>{0.5}), BoxValue(std::vector<bool>{true, false})}),
    };
    std::vector<std::string> seeds;
    for (const auto& value : values)
        seeds.push_back(encodeBoxFrame(std::string("ui_density"), &value));
    seeds.push_back(encodeBoxFrame(std::uint32_t{7}, nullptr));
    seeds.push_back(R"({"dock":{"left":[1,2.5,true,null],"name":"x"}})");
    return seeds;
}

void checkBoxStore(std::string_view input)
{
    const DebugLogCapture quiet; // damage is reported line by line, as it should be
    const QString folder = scratchFolder();
    BoxStore store(folder);
    {
        QFile file(store.dataFilePath("prefs"));
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the scratch file opens");
        file.write(input.data(), static_cast<qint64>(input.size()));
    }
    std::shared_ptr<Box> box;
    try {
        box = store.open("prefs", neverCompact);
    } catch (const BoxError& error) {
        require(false, std::string("a damaged box file still opens: ") + error.what());
    }
    const auto first = entriesOf(*box);
    box->close();
    box = store.open("prefs", neverCompact);
    require(entriesOf(*box) == first, "a box opens again to the same entries");

    // Written back by the program's own writer, every entry reads back.
    for (const auto& key : box->keys())
        box->put(key, *box->get(key));
    const BoxValue added("after");
    box->put("added", added);
    box->close();
    box = store.open("prefs", neverCompact);
    auto expected = first;
    expected.insert_or_assign("added", bytesOf(std::string("added"), added));
    require(entriesOf(*box) == expected, "entries written back read back");
    box->close();
    store.deleteFromDisk("prefs");
}

std::vector<std::string> boxStoreSeeds()
{
    std::vector<std::string> seeds;
    std::string file;
    for (const auto& frame : boxFrameSeeds()) {
        if (frame.starts_with('{'))
            continue;
        file += frame;
        seeds.push_back(file);
    }
    const BoxValue dark(false);
    seeds.push_back(file + encodeBoxFrame(std::string("canvas_dark_mode"), &dark) +
                    encodeBoxFrame(std::string("ui_density"), nullptr));
    return seeds;
}

} // namespace vel::fuzz
