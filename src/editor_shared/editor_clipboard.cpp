/*
 * Copies, cuts, deletes, pastes and duplicates the editor's selection, and turns image bytes into
 * reference images on the canvas. A selection travels by one of two routes: a single reference
 * image as its raw bytes, anything else as JSON text that the store builds and later reads back.
 * Edits to the store run inside the command engine, and outcomes reach the user as toasts. The
 * last JSON text copied is also kept in memory, so a paste can still work when the system
 * clipboard gives no text. Pasting tries an image first, then clipboard text, then that kept text.
 */
#include "editor_shared/editor_clipboard.h"

#include "core/debug_log.h"
#include "core/display_name.h"
#include "core/gzip.h"
#include "history/command_engine.h"
#include "json/parse.h"
#include "json/write.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/functions/snap_engine_v2.h"
#include "provider/clipboard_paste_result.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>

namespace vel {

namespace {

// Recorded in the options of a paste command, so the command carries the world point it pasted at.
json::Value targetPayload(const Point& target)
{
    return json::Value::object({{"targetWorldAnchor", MapDataProvider::offsetToJson(target)}});
}

// Only adds an "s", so the word must have a regular plural: 1 gives "1 canvas object", 3 gives "3
// canvas objects".
std::string plural(std::int64_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The message of a successful paste or duplicate.
std::string pastedMessage(const ClipboardPasteResult& result, const char* instanceMessage)
{
    // The first kind present decides the wording: a paste holding both a prefab instance and lines
    // mentions only the instance, and lines and stations are counted only when neither of the
    // other two was pasted.
    if (result.prefabInstanceCount >= 1)
        return instanceMessage;
    if (result.canvasObjectCount >= 1)
        return plural(result.canvasObjectCount, "canvas object");
    return std::to_string(result.lineCount) + " lines, " + std::to_string(result.stationCount) + " stations";
}

// Empty text counts as blank, because all_of is true for an empty range. The unsigned char
// parameter matters: isspace is undefined for the negative values that UTF-8 bytes can take as
// plain char.
bool blank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// These names end up in the image's format field, and clipboardFormatForImage accepts each of
// them, so a pasted image can be copied again.
const char* formatNameOf(ClipboardImageFormat format)
{
    switch (format) {
    case ClipboardImageFormat::Jpeg: return "jpeg";
    case ClipboardImageFormat::WebP: return "webp";
    case ClipboardImageFormat::Gif: return "gif";
    case ClipboardImageFormat::Png: break;
    }
    return "png";
}

// The file name without its last extension.
std::string withoutExtension(const std::string& name)
{
    // Only the last dot counts, so "plan.v2.png" becomes "plan.v2". A name with no dot, or whose
    // only dot comes first, such as ".png", stays whole rather than becoming empty.
    const std::string base(fileNameOfPath(name));
    const std::size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

} // namespace

EditorClipboard::EditorClipboard(Services services) : s_(std::move(services)) {}

// Takes the title before the message, while showToast wants the message first; the swap happens
// here and nowhere else in this class.
void EditorClipboard::toast(ToastSeverity severity, const std::string& title, const std::string& message)
{
    s_.toasts.showToast(severity, message, title);
}

bool EditorClipboard::hasSelection() const
{
    const auto& sel = s_.selection;
    return !sel.selectedStationIds().empty() || !sel.selectedSegmentIds().empty() || !sel.selectedNodeIds().empty() ||
           !sel.selectedImageIds().empty();
}

// Null when no single image id is set, when no object has that id, or when the object is of
// another kind. The kind test has to come before the static cast, which checks nothing itself.
std::shared_ptr<const ReferenceImageObjectData> EditorClipboard::singleSelectedReferenceImage() const
{
    const auto id = s_.selection.selectedImageId();
    if (!id)
        return nullptr;
    for (const auto& object : s_.store.canvasObjects)
        if (object->id == *id && object->kind() == CanvasObjectKind::image)
            return std::static_pointer_cast<const ReferenceImageObjectData>(object);
    return nullptr;
}

// The match is exact and lower case, so "PNG" gives no format and the copy is refused.
std::optional<ClipboardImageFormat> EditorClipboard::clipboardFormatForImage(std::string_view formatName)
{
    if (formatName == "png")
        return ClipboardImageFormat::Png;
    if (formatName == "jpg" || formatName == "jpeg")
        return ClipboardImageFormat::Jpeg;
    if (formatName == "webp")
        return ClipboardImageFormat::WebP;
    if (formatName == "gif")
        return ClipboardImageFormat::Gif;
    return std::nullopt;
}

// Clipboard text can come from any program, so malformed JSON, a missing or non-numeric fraction
// and nesting beyond the depth limit all end as nullopt, and the caller falls back to the middle
// of the view.
std::optional<Point> EditorClipboard::extractViewportFraction(std::string_view payloadText)
{
    try {
        json::ParseOptions options;
        options.maxDepth = 64;
        const json::Value v = json::parse(payloadText, options);
        const json::Value& fraction = v["viewportFraction"];
        if (!fraction.isObject() || !fraction["x"].isNumber() || !fraction["y"].isNumber())
            return std::nullopt;
        // Values outside the view are pulled to its edge: {1.4, -0.2} becomes {1, 0}. NaN needs
        // its own test because std::clamp would hand it back unchanged.
        const auto clamp01 = [](double d) { return std::isnan(d) ? 0.0 : std::clamp(d, 0.0, 1.0); };
        return Point{clamp01(fraction["x"].asDouble()), clamp01(fraction["y"].asDouble())};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Returns nothing on success and the toast's texts on failure, leaving it to the caller whether to
// show them. strictClipboard matters only on the text route: a failed image write is an error in
// either mode, since no in-memory copy of an image is kept.
std::optional<EditorClipboard::Failure> EditorClipboard::copyInto(bool strictClipboard, bool& copiedImage)
{
    copiedImage = false;
    if (!hasSelection())
        return Failure{"Nothing selected", "Select lines, stations, or nodes first."};
    const auto image = singleSelectedReferenceImage();
    const IdSet selectedObjects = s_.selection.selectedImageIds();
    const bool imageAmongObjects = std::any_of(s_.store.canvasObjects.begin(), s_.store.canvasObjects.end(),
        [&](const CanvasObjectPtr& o) { return o->kind() == CanvasObjectKind::image && selectedObjects.contains(o->id); });
    // Refused before the text route is reached, so a selection with several images is never
    // serialized as JSON.
    if (imageAmongObjects && !image)
        return Failure{"Select one image", "Copy supports one reference image at a time."};

    if (image) {
        const auto format = clipboardFormatForImage(image->format);
        if (!format)
            return Failure{"Unable to copy image", "This image format is not supported by the clipboard."};
        try {
            s_.clipboard.writeImage(*format, image->bytes.bytes());
        } catch (const std::exception& error) {
            debugLogError("Failed to copy reference image: ", error);
            return Failure{"Unable to copy image", "The system clipboard is unavailable."};
        }
        copiedImage = true;
        return std::nullopt;
    }

    const auto anchor = s_.store.computeClipboardAnchor(s_.selection);
    if (!anchor)
        return Failure{"Nothing selected", "Select lines, stations, nodes, or an image first."};
    // Both the getter and the canvas it returns may be absent. The fraction records where the
    // anchor stood in the view, and pasteSelection maps it back through the view of that moment:
    // an anchor a quarter of the way across is pasted a quarter of the way across, even after
    // panning.
    const CanvasViewport* canvas = s_.canvas ? s_.canvas() : nullptr;
    const Point fraction = canvas ? canvas->viewportFractionForWorld(*anchor) : Point{0.5, 0.5};
    const auto payload = s_.store.buildClipboardPayload(s_.geometry, s_.selection, fraction);
    if (!payload)
        return Failure{"Unable to copy", "Selection could not be serialized."};
    std::string text;
    try {
        text = json::write(*payload);
    } catch (const std::exception&) {
        return Failure{"Unable to copy", "Selection could not be serialized."};
    }
    // Set before the clipboard write, so the text is there for pasteSelection even if that write
    // throws.
    lastCopiedPayloadText_ = text;
    try {
        s_.clipboard.writeText(text);
    } catch (const std::exception& error) {
        // The in-app paste still has the text; only a cut must not go on without the clipboard.
        if (strictClipboard) {
            debugLogError("Failed to copy selection: ", error);
            return Failure{"Unable to copy", "The system clipboard is unavailable."};
        }
    }
    return std::nullopt;
}

// showToast silences failures as well as successes; a quiet caller has only the return value to go
// by.
bool EditorClipboard::copySelection(bool showToast)
{
    bool copiedImage = false;
    const auto failure = copyInto(false, copiedImage);
    if (failure) {
        if (showToast)
            toast(ToastSeverity::error, failure->title, failure->message);
        return false;
    }
    if (showToast)
        toast(ToastSeverity::success, "Copied", copiedImage ? "Image copied to clipboard." : "Selection copied to clipboard.");
    return true;
}

void EditorClipboard::cutSelection()
{
    if (!hasSelection()) {
        toast(ToastSeverity::error, "Nothing selected", "Select lines, stations, nodes, or an image first.");
        return;
    }
    // The selection is deleted only once it is safely on the clipboard.
    bool copiedImage = false;
    // Strict mode turns a failed clipboard write into a failure, so the return below is reached
    // and nothing is deleted.
    if (const auto failure = copyInto(true, copiedImage)) {
        toast(ToastSeverity::error, failure->title, failure->message);
        return;
    }
    deleteSelection();
    toast(ToastSeverity::success, "Cut", "Selection removed and copied.");
}

void EditorClipboard::deleteSelection()
{
    s_.engine.executeKind(CommandKind::deleteObjects, [&] { s_.store.deleteSelectedObjects(s_.geometry, s_.selection); });
}

// True means an image was found and dealt with, even if addReferenceImageFromBytes refused it with
// an error toast; pasteSelection then stops instead of trying text and showing a second toast. No
// image, an empty read or an exception gives false, and the paste goes on to text.
bool EditorClipboard::pasteReferenceImageFromClipboard()
{
    try {
        const auto formats = s_.clipboard.availableImageFormats();
        if (formats.empty())
            return false;
        // Only the first format offered is tried.
        const ClipboardImageFormat format = formats.front();
        const auto bytes = s_.clipboard.readImage(format);
        if (!bytes || bytes->empty())
            return false;
        addReferenceImageFromBytes(*bytes, formatNameOf(format));
        return true;
    } catch (const std::exception& error) {
        debugLogError("Failed to paste reference image: ", error);
        return false;
    }
}

// Returns the reason an image can't be used, or nothing with size filled in. The checks run from
// cheap to costly: byte count, format, header size, then a full decode. Base64 turns each started
// group of three bytes into four characters, so 4 bytes count as (4 + 2) / 3 * 4 = 8.
static std::optional<std::string> referenceImageProblem(const std::string& bytes, QSize& size)
{
    // The map file stores the bytes as base64 text; more than its reader accepts could never be opened again.
    if ((bytes.size() + 2) / 3 * 4 > kDefaultMaxInflatedBytes)
        return "the file is larger than a map file can hold";
    // fromRawData doesn't copy, so bytes must outlive the buffer and the reader, as the caller's
    // reference does here.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format().toLower();
    if (format.isEmpty())
        return reader.errorString().toStdString();
    // Refused even where an installed Qt plugin could render it.
    if (format == "svg" || format == "svgz")
        return "Unsupported image format";
    // The size from the header, before anything is decoded: an image too large to draw is refused here.
    size = reader.size();
    // Some formats don't give a size before decoding; those skip this test and are judged by the
    // read below.
    if (size.isValid()) {
        // Four bytes a pixel, set against Qt's limit in megabytes: 8192 x 8192 needs 256 MB.
        // Starting with 4.0 keeps the product in floating point, where huge header sizes can't
        // overflow an int.
        const double pixelBytes = 4.0 * size.width() * size.height();
        if (size.isEmpty() || pixelBytes > QImageReader::allocationLimit() * 1024.0 * 1024.0)
            return "the image is " + std::to_string(size.width()) + " x " + std::to_string(size.height()) +
                   " pixels, more than can be drawn";
    }
    // A readable header doesn't prove the pixel data is intact, so one image is decoded in full;
    // its actual size replaces the header's.
    const QImage first = reader.read();
    if (first.isNull())
        return reader.errorString().toStdString();
    size = first.size();
    return std::nullopt;
}

// sourceName is given for an imported file and absent for a paste; it decides the object's name
// and the wording of the toasts.
void EditorClipboard::addReferenceImageFromBytes(const std::string& bytes, const std::string& formatName,
    const std::optional<std::string>& sourceName)
{
    QSize pixels;
    if (const std::optional<std::string> problem = referenceImageProblem(bytes, pixels)) {
        // The exact reason goes only to the log; the toast shows just the file name or a general
        // sentence.
        debugLog("Failed to decode reference image '" + sourceName.value_or("clipboard") + "': " + *problem + "\n" +
                 currentStackTrace());
        toast(ToastSeverity::error, "Failed to import image", sourceName.value_or("Clipboard image is not supported."));
        return;
    }
    const QSize first = pixels;
    const double larger = std::max(first.width(), first.height());
    // The longer side becomes 400 world units and the proportions stay: 1600 x 800 is scaled by
    // 0.25 to 400 x 200, and 100 x 50 is enlarged by 4 to the same size.
    const double scale = larger > 0 ? 400.0 / larger : 1.0;
    const CanvasViewport* canvas = s_.canvas ? s_.canvas() : nullptr;

    auto image = std::make_shared<ReferenceImageObjectData>();
    image->bytes = EmbeddedBytes(bytes);
    image->format = formatName;
    image->renderGridOver = false;
    image->name = sourceName ? withoutExtension(*sourceName) : std::string();
    // Without a canvas there is no view to centre on, so the image goes to the world origin.
    image->position = canvas ? canvas->worldFromViewportFraction({0.5, 0.5}) : Point{0, 0};
    image->width = first.width() * scale;
    image->height = first.height() * scale;
    image->anchorX = 0.5;
    image->anchorY = 0.5;
    image->zIndex = -1;
    s_.engine.executeKind(CommandKind::addCanvasObject, [&] { s_.store.addCanvasObject(image); });
    // The id is read from the store's last object once the command has run; the test is needed
    // because back() on an empty vector is undefined.
    if (!s_.store.canvasObjects.empty())
        s_.selection.selectImage(s_.store.canvasObjects.back()->id);
    toast(ToastSeverity::success, sourceName ? "Image imported" : "Image pasted", "Image added at the center of the canvas.");
}

void EditorClipboard::pasteSelection()
{
    if (pasteReferenceImageFromClipboard())
        return;
    std::optional<std::string> text;
    try {
        text = s_.clipboard.readText();
    } catch (const std::exception&) {
        text.reset();
    }
    // The kept text steps in only when the clipboard gave no text at all or threw. Clipboard text
    // that is merely blank is not replaced and fails below.
    if (!text)
        text = lastCopiedPayloadText_;
    if (!text || blank(*text)) {
        toast(ToastSeverity::error, "Paste failed", "Clipboard does not contain metro map data.");
        return;
    }
    const Point fraction = extractViewportFraction(*text).value_or(Point{0.5, 0.5});
    const CanvasViewport* canvas = s_.canvas ? s_.canvas() : nullptr;
    const Point world = canvas ? canvas->worldFromViewportFraction(fraction) : Point{0, 0};
    // Snapping comes after the fraction is mapped to the world, so the pasted anchor lands on the
    // grid whatever the pan or zoom.
    const Point target = snapWorldToGrid(world);
    ClipboardPasteResult result;
    ExecuteOptions options;
    options.payload = targetPayload(target);
    // The lambda fills result by reference, and result is read straight afterwards, so this relies
    // on the engine running it before returning.
    s_.engine.executeKind(
        CommandKind::pasteSelection,
        [&] { result = s_.store.pasteFromClipboardText(*text, s_.geometry, s_.selection, target); }, options);
    switch (result.status) {
    case ClipboardPasteStatus::emptyPayload:
        toast(ToastSeverity::error, "Paste failed", "Clipboard selection is empty.");
        return;
    case ClipboardPasteStatus::invalidPayload:
        toast(ToastSeverity::error, "Paste failed", "Clipboard does not contain metro map data.");
        return;
    case ClipboardPasteStatus::success:
        toast(ToastSeverity::success, "Pasted", pastedMessage(result, "Prefab instance pasted."));
        return;
    }
}

// Goes through the same payload and paste code as copy and paste but touches neither the system
// clipboard nor the kept text, so whatever was copied earlier can still be pasted.
void EditorClipboard::duplicateSelection()
{
    if (!hasSelection()) {
        toast(ToastSeverity::error, "Nothing selected", "Select lines, stations, nodes, or an image first.");
        return;
    }
    const auto image = singleSelectedReferenceImage();
    const IdSet selectedObjects = s_.selection.selectedImageIds();
    const bool imageAmongObjects = std::any_of(s_.store.canvasObjects.begin(), s_.store.canvasObjects.end(),
        [&](const CanvasObjectPtr& o) { return o->kind() == CanvasObjectKind::image && selectedObjects.contains(o->id); });
    if (imageAmongObjects && !image) {
        toast(ToastSeverity::error, "Select one image", "Duplicate supports one reference image at a time.");
        return;
    }
    if (image) {
        std::vector<std::string> ids;
        s_.engine.executeKind(CommandKind::addCanvasObject, [&] { ids = s_.store.duplicateCanvasObjectsInPlace({image}); });
        // Selects the new copies in place of the original and clears the station, segment and node
        // selections.
        s_.selection.setMultiSelection({}, {}, {}, IdSet(ids.begin(), ids.end()));
        toast(ToastSeverity::success, "Duplicated", "Image duplicated.");
        return;
    }
    const auto anchor = s_.store.computeClipboardAnchor(s_.selection);
    if (!anchor) {
        toast(ToastSeverity::error, "Nothing selected", "Select lines, stations, nodes, or an image first.");
        return;
    }
    // The fraction is only a filler here: the target is worked out from the anchor below, and the
    // fraction is never read back.
    const auto payload = s_.store.buildClipboardPayload(s_.geometry, s_.selection, {0.5, 0.5});
    std::string text;
    try {
        // A missing payload and a failed write both leave text empty, so the one test below covers
        // them.
        if (payload)
            text = json::write(*payload);
    } catch (const std::exception&) {
        text.clear();
    }
    if (text.empty()) {
        toast(ToastSeverity::error, "Unable to duplicate", "Selection could not be serialized.");
        return;
    }
    // The offset keeps the copy from hiding the original: an anchor at (120, 80) gives (130, 90).
    // Unlike a paste, the target isn't snapped, so the copy keeps its exact offset from the
    // original.
    const Point target = *anchor + Point{10, 10};
    ClipboardPasteResult result;
    ExecuteOptions options;
    options.payload = targetPayload(target);
    s_.engine.executeKind(
        CommandKind::pasteSelection,
        [&] { result = s_.store.pasteFromClipboardText(text, s_.geometry, s_.selection, target); }, options);
    // Empty and invalid payloads share one message here, since the text was built just above and
    // not taken from the clipboard.
    if (result.status != ClipboardPasteStatus::success) {
        toast(ToastSeverity::error, "Duplicate failed", "Selection could not be duplicated.");
        return;
    }
    toast(ToastSeverity::success, "Duplicated", pastedMessage(result, "Prefab instance duplicated."));
}

} // namespace vel
