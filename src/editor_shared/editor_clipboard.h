#pragma once

#include "core/point.h"
#include "platform/clipboard_port.h"
#include "strale_ui/toast.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

class CommandEngine;
class GeometryProvider;
class MapDataProvider;
class ReferenceImageObjectData;
class SelectionProvider;

// Where the editor's toasts go (the desktop toast queue or the overlay toast).
class ToastSink {
public:
    virtual ~ToastSink() = default;
    virtual void showToast(ToastSeverity severity, const std::string& message, const std::string& title) = 0;
};

// The mounted canvas view: converts between world points and fractions of the viewport.
class CanvasViewport {
public:
    virtual ~CanvasViewport() = default;
    virtual Point worldFromViewportFraction(const Point& fraction) const = 0;
    virtual Point viewportFractionForWorld(const Point& world) const = 0;
};

// Cut, Copy, Paste and Duplicate of the editor: map content travels through the system clipboard as the
// selection payload text, a single reference image as image bytes, and images from other programs
// arrive as new reference images. Every outcome is reported as a toast; every document change is one
// command of the engine.
class EditorClipboard {
public:
    struct Services {
        MapDataProvider& store;
        GeometryProvider& geometry;
        SelectionProvider& selection;
        CommandEngine& engine;
        ClipboardPort& clipboard;
        ToastSink& toasts;
        // The mounted canvas, or null while none is mounted.
        std::function<const CanvasViewport*()> canvas = [] { return nullptr; };
    };

    explicit EditorClipboard(Services services);

    // True when the copy put the selection on the clipboard (toasts only while showToast is true).
    bool copySelection(bool showToast = true);
    void cutSelection();
    void pasteSelection();
    void duplicateSelection();

    // True when an image was found on the clipboard and handed on.
    bool pasteReferenceImageFromClipboard();
    // Adds the image as a new reference image at the centre of the view, as one command, and selects it.
    void addReferenceImageFromBytes(const std::string& bytes, const std::string& formatName,
                                    const std::optional<std::string>& sourceName = std::nullopt);
    // One deleteObjects command over the selection.
    void deleteSelection();

    bool hasSelection() const;
    std::shared_ptr<const ReferenceImageObjectData> singleSelectedReferenceImage() const;
    const std::optional<std::string>& lastCopiedPayloadText() const { return lastCopiedPayloadText_; }

    static std::optional<Point> extractViewportFraction(std::string_view payloadText);
    static std::optional<ClipboardImageFormat> clipboardFormatForImage(std::string_view formatName);

private:
    struct Failure {
        std::string title;
        std::string message;
    };
    // Nothing on success; the reason otherwise. strictClipboard: a refused text write is a failure.
    std::optional<Failure> copyInto(bool strictClipboard, bool& copiedImage);
    void toast(ToastSeverity severity, const std::string& title, const std::string& message);

    Services s_;
    std::optional<std::string> lastCopiedPayloadText_;
};

} // namespace vel
