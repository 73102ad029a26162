/*
 * Drives the editor's copy, cut, paste and duplicate commands against real document, selection and
 * history objects, with fakes for the clipboard, the toasts and the viewport. A test usually fills
 * the store, sets a selection, runs a command and then reads the outcome from the last toast, the
 * store, the clipboard and the undo state. The fixture's members live for a whole test, so a later
 * step starts from the clipboard, selection and paste offset that earlier steps left behind.
 */
#include "editor_shared/editor_clipboard.h"

#include "core/debug_log.h"
#include "history/command_engine.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/geometry.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace vel;

namespace {

struct Toast {
    ToastSeverity severity;
    std::string title;
    std::string message;
    friend bool operator==(const Toast&, const Toast&) = default;
};

// Lets gtest print a toast in a failed comparison. The severity is not printed, so two toasts that
// differ only in severity look alike in the message.
std::ostream& operator<<(std::ostream& os, const Toast& t)
{
    return os << t.title << " / " << t.message;
}

class RecordingToasts : public ToastSink {
public:
    // The sink takes the message before the title, while Toast stores the title first. The
    // push_back below swaps them, and since both are strings the compiler would not notice a
    // mix-up.
    void showToast(ToastSeverity severity, const std::string& message, const std::string& title) override
    {
        shown.push_back({severity, title, message});
    }
    std::vector<Toast> shown;
};

// A view of 1000 x 500 logical pixels at zoom 1, panned so that world (0, 0) is its top left corner.
class FixedViewport : public CanvasViewport {
public:
    Point worldFromViewportFraction(const Point& f) const override { return {f.x * 1000, f.y * 500}; }
    // Clamps to the view, so this undoes worldFromViewportFraction only for points inside it:
    // world (250, 250) gives (0.25, 0.5), but (1500, -20) gives (1, 0).
    Point viewportFractionForWorld(const Point& w) const override
    {
        return {std::clamp(w.x / 1000, 0.0, 1.0), std::clamp(w.y / 500, 0.0, 1.0)};
    }
};

std::string pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes into the byte array through a pointer, so the array is declared first and
    // outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

StationDataPtr station(const std::string& id, Point position)
{
    auto s = std::make_shared<StationData>();
    s->id = id;
    s->position = position;
    // The node id is derived from the position so that the two agree; a test that moves a station
    // by hand would have to update both.
    s->nodeId = nodeIdForOffset(position);
    s->lineIds = {0};
    return s;
}

std::shared_ptr<ReferenceImageObjectData> image(const std::string& id, const std::string& format)
{
    auto i = std::make_shared<ReferenceImageObjectData>();
    i->id = id;
    i->name = "Photo";
    // The bytes are PNG data whatever format is passed, so a "bmp" image here differs from a "png"
    // one only by this string.
    i->format = format;
    i->bytes = EmbeddedBytes(pngBytes(4, 2));
    i->position = {50, 50};
    i->width = 40;
    i->height = 20;
    return i;
}

class EditorClipboardTest : public ::testing::Test {
protected:
    EditorClipboardTest()
    {
        // Snapshots hold just the stations and canvas objects, and the second callback ignores the
        // JSON it receives. Tests can therefore ask canUndo(), but running an undo would not put
        // the store back.
        engine.bindDocument(
            [this] {
                json::Array stations, objects;
                for (const auto& s : store.stations)
                    stations.push_back(s->toJson());
                for (const auto& o : store.canvasObjects)
                    objects.push_back(o->toJson());
                return json::Value::object({{"stations", json::Value::array(std::move(stations))},
                    {"canvasObjects", json::Value::array(std::move(objects))}});
            },
            [](const json::Value&) {});
    }

    // Loads the given stations and objects, passing the store's own metro lines back in. The
    // selection is not set here, so tests select after this call.
    void hydrate(std::vector<StationDataPtr> stations, std::vector<CanvasObjectPtr> objects = {})
    {
        MapDocumentExtras extras;
        extras.canvasObjects = std::move(objects);
        store.hydrate(0, store.metroLines, {}, std::move(stations), extras);
    }

    // Needs at least one toast already shown, since back() on an empty vector is undefined.
    const Toast& lastToast() const { return toasts.shown.back(); }

    MapDataProvider store;
    GeometryProvider geometry;
    SelectionProvider selection;
    CommandEngine engine;
    FakeClipboard clipboard;
    RecordingToasts toasts;
    FixedViewport viewport;
    // Declared last because it is built from the members above: they are constructed before it and
    // destroyed after it.
    EditorClipboard editor{{store, geometry, selection, engine, clipboard, toasts, [this] { return &viewport; }}};
};

} // namespace

TEST_F(EditorClipboardTest, NothingSelectedIsReportedByEveryCommand)
{
    editor.copySelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Nothing selected", "Select lines, stations, or nodes first."}));
    editor.cutSelection();
    EXPECT_EQ(lastToast().message, "Select lines, stations, nodes, or an image first.");
    editor.duplicateSelection();
    EXPECT_EQ(lastToast().message, "Select lines, stations, nodes, or an image first.");
    EXPECT_EQ(clipboard.writeCount, 0);
}

TEST_F(EditorClipboardTest, CopyThenPasteLandsOneStepAwayAndIsOneUndoStep)
{
    hydrate({station("station_a", {100, 100}), station("station_b", {120, 100})});
    // Station ids go in the third argument; canvas object ids go in an optional fourth.
    selection.setMultiSelection({}, {}, IdSet{"station_a", "station_b"});
    editor.copySelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Copied", "Selection copied to clipboard."}));
    ASSERT_TRUE(clipboard.text.has_value());
    EXPECT_EQ(editor.lastCopiedPayloadText(), clipboard.text);

    editor.pasteSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Pasted", "0 lines, 2 stations"}));
    ASSERT_EQ(store.stations.size(), 4u);
    // Copies are appended after the originals, so index 2 is the first copy of station_a, moved
    // from 100 to 110 on both axes.
    EXPECT_EQ(store.stations[2]->position, (Point{110, 110}));
    EXPECT_TRUE(engine.canUndo());

    editor.pasteSelection();
    // The step grows with repeated pastes of the same copy: the second lands 20 from the original,
    // not on top of the first. Index 4 is where this paste's stations begin.
    EXPECT_EQ(store.stations[4]->position, (Point{120, 120}));

    // Without text on the clipboard the latest copy of this run is pasted.
    clipboard.text.reset();
    editor.pasteSelection();
    // Three pastes of two stations on top of the original two: 2 + 3 * 2 = 8.
    EXPECT_EQ(store.stations.size(), 8u);
}

TEST_F(EditorClipboardTest, PasteReportsForeignAndEmptyText)
{
    clipboard.text = "   ";
    editor.pasteSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Paste failed", "Clipboard does not contain metro map data."}));
    clipboard.text = "just words";
    editor.pasteSelection();
    EXPECT_EQ(lastToast().message, "Clipboard does not contain metro map data.");
    // A well-formed envelope without segments or stations. It gets past the check that rejects
    // foreign text, and the junk line entries do not change that, so the failure reported is an
    // empty selection.
    clipboard.text = R"({"app":"velloria","type":"selection_clipboard","version":1,"anchor":{"dx":0,"dy":0},)"
                     R"("segments":[],"stations":[],"metroLines":[1,"junk"]})";
    editor.pasteSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Paste failed", "Clipboard selection is empty."}));
    EXPECT_FALSE(engine.canUndo());
}

TEST_F(EditorClipboardTest, ImagesOnTheClipboardWinOverText)
{
    clipboard.text = "ignored";
    // The first entry cannot be decoded, yet the paste still succeeds with the PNG listed after
    // it.
    clipboard.images = {{ClipboardImageFormat::Gif, "not really a gif"}, {ClipboardImageFormat::Png, pngBytes(800, 200)}};
    editor.pasteSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Image pasted", "Image added at the center of the canvas."}));
    ASSERT_EQ(store.canvasObjects.size(), 1u);
    const auto& added = static_cast<const ReferenceImageObjectData&>(*store.canvasObjects[0]);
    EXPECT_EQ(added.format, "png");
    // The 800 x 200 source is halved to 400 x 100, keeping its 4:1 ratio.
    EXPECT_EQ(added.width, 400);
    EXPECT_EQ(added.height, 100);
    // The middle of the fixed viewport: 0.5 * 1000 and 0.5 * 500.
    EXPECT_EQ(added.position, (Point{500, 250}));
    EXPECT_EQ(added.zIndex, -1);
    EXPECT_EQ(selection.selectedImageId(), added.id);

    DebugLogCapture log;
    // The text set earlier is still on the clipboard, but an image that fails to decode ends the
    // paste with an error instead of falling back to it.
    clipboard.images = {{ClipboardImageFormat::Jpeg, "broken"}};
    editor.pasteSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Failed to import image", "Clipboard image is not supported."}));
    EXPECT_TRUE(log.contains("Failed to decode reference image 'clipboard': "));
    EXPECT_EQ(store.canvasObjects.size(), 1u);
}

TEST_F(EditorClipboardTest, ASingleReferenceImageIsCopiedAsImageBytes)
{
    struct Case {
        const char* format;
        std::optional<ClipboardImageFormat> clipboardFormat;
    };
    // Matching is case-sensitive, so "PNG" has no clipboard format although "png" does; "jpg" and
    // "jpeg" share one.
    const Case cases[] = {{"png", ClipboardImageFormat::Png}, {"jpg", ClipboardImageFormat::Jpeg},
        {"jpeg", ClipboardImageFormat::Jpeg}, {"webp", ClipboardImageFormat::WebP}, {"gif", ClipboardImageFormat::Gif},
        {"PNG", std::nullopt}, {"bmp", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(EditorClipboard::clipboardFormatForImage(c.format), c.clipboardFormat) << c.format;

    hydrate({station("station_a", {0, 0})}, {image("img_1", "png")});
    // With a station and one image both selected, the image decides: it is copied as image bytes
    // and the toast speaks of an image.
    selection.setMultiSelection({}, {}, IdSet{"station_a"}, IdSet{"img_1"});
    editor.copySelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Copied", "Image copied to clipboard."}));
    ASSERT_EQ(clipboard.images.size(), 1u);
    EXPECT_EQ(clipboard.images[0].first, ClipboardImageFormat::Png);

    hydrate({}, {image("img_2", "bmp")});
    selection.setMultiSelection({}, {}, {}, IdSet{"img_2"});
    editor.copySelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Unable to copy image", "This image format is not supported by the clipboard."}));

    hydrate({}, {image("img_1", "png")});
    selection.setMultiSelection({}, {}, {}, IdSet{"img_1"});
    clipboard.failWrites = true;
    // The capture has to exist before the copy runs in order to see the line that the failure
    // logs.
    DebugLogCapture log;
    editor.copySelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Unable to copy image", "The system clipboard is unavailable."}));
    EXPECT_TRUE(log.contains("Failed to copy reference image: "));
}

// Cut removes the selection only after the copy has succeeded. A refused copy (two images) and a
// failed clipboard write must both leave the store whole, and the failed write must add no undo
// step.
TEST_F(EditorClipboardTest, CutDeletesOnlyWhatReachedTheClipboard)
{
    hydrate({}, {image("img_1", "png"), image("img_2", "png")});
    selection.setMultiSelection({}, {}, {}, IdSet{"img_1", "img_2"});
    editor.cutSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Select one image", "Copy supports one reference image at a time."}));
    EXPECT_EQ(store.canvasObjects.size(), 2u);

    hydrate({station("station_a", {0, 0})});
    selection.setMultiSelection({}, {}, IdSet{"station_a"});
    clipboard.failWrites = true;
    editor.cutSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::error, "Unable to copy", "The system clipboard is unavailable."}));
    EXPECT_EQ(store.stations.size(), 1u);
    EXPECT_FALSE(engine.canUndo());

    // The failed cut left the selection in place, so the same cut can be repeated without
    // selecting again.
    clipboard.failWrites = false;
    editor.cutSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Cut", "Selection removed and copied."}));
    EXPECT_TRUE(store.stations.empty());
    EXPECT_TRUE(clipboard.text.has_value());
    EXPECT_TRUE(engine.canUndo());
}

TEST_F(EditorClipboardTest, DuplicateMovesCopiesWithoutTouchingTheClipboard)
{
    hydrate({station("station_a", {0, 0})}, {image("img_1", "png")});
    selection.setMultiSelection({}, {}, {}, IdSet{"img_1"});
    editor.duplicateSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Duplicated", "Image duplicated."}));
    ASSERT_EQ(store.canvasObjects.size(), 2u);
    EXPECT_EQ(store.canvasObjects[1]->position, (Point{60, 60}));
    EXPECT_EQ(store.canvasObjects[1]->name, "Photo");
    EXPECT_EQ(selection.selectedImageId(), store.canvasObjects[1]->id);

    // The first duplicate moved the selection to the new image, so the station has to be selected
    // explicitly.
    selection.setMultiSelection({}, {}, IdSet{"station_a"});
    editor.duplicateSelection();
    EXPECT_EQ(lastToast(), (Toast{ToastSeverity::success, "Duplicated", "0 lines, 1 stations"}));
    // This is the second duplicate in the test, and the copy lands 20 away from (0, 0), as a
    // second paste would, while the image above moved by 10.
    EXPECT_EQ(store.stations.back()->position, (Point{20, 20}));
    EXPECT_EQ(clipboard.writeCount, 0);
    // Duplicating leaves no remembered payload either, so it cannot replace what a later paste
    // would fall back to.
    EXPECT_FALSE(editor.lastCopiedPayloadText().has_value());
}

TEST_F(EditorClipboardTest, ViewportFractionIsReadLeniently)
{
    // Out-of-range numbers are clamped to 0..1, here 1.5 to 1 and -2 to 0. A coordinate of the
    // wrong type, such as the string "1", is not converted and yields no value, as does text that
    // is not JSON.
    EXPECT_EQ(EditorClipboard::extractViewportFraction(R"({"viewportFraction":{"x":1.5,"y":-2}})"), (Point{1, 0}));
    EXPECT_FALSE(EditorClipboard::extractViewportFraction(R"({"viewportFraction":{"x":"1","y":0}})").has_value());
    EXPECT_FALSE(EditorClipboard::extractViewportFraction("nope").has_value());
}
