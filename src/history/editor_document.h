#pragma once

// The open map as the editor holds it: the shared state objects (document store, canvas settings,
// geometry state, selection) and the command engine, bound to them through the map file's own form.
// A capture is the "document" object of a map file and a restore reads one back, so undo, redo, save
// and open all go one way. Both cost what changed: the lists of the last capture stay with the records
// they were written from (in a cache this object owns), a capture is taken again only after a state
// object changed, and a restore takes back every record whose JSON node is the one it wrote.
// The editor page holds one; it has no widgets, so it is tested and measured on its own.

#include "core/change_notifier.h"
#include "history/command_engine.h"
#include "json/value.h"
#include "models/functions/join_radii.h"
#include "platform/clock.h"
#include "provider/canvas_state.h"
#include "provider/geometry_state.h"
#include "provider/map_data_state.h"
#include "provider/selection_state.h"
#include "provider/standard_map_data_services.h"
#include "storage/map_json_cache.h"
#include "storage/map_serialisation.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vel {

class EditorDocument {
public:
    // What the document asks of the page around it; each may stay empty.
    struct OpenHooks {
        // Moves the canvas to pan (-x, -y) at the zoom, without animation (only while a canvas is mounted).
        std::function<void(double x, double y, double zoom)> jumpToViewport;
        // Starts writing a session draft of the opened map, without waiting for it.
        std::function<void()> saveSessionDraft;
        // Schedules a live snapshot (nothing happens while the map is not shared).
        std::function<void()> scheduleLiveSnapshot;
        // Schedules a session draft, as a commit does: run after each change no command records.
        std::function<void()> scheduleSessionDraft;
        // Ends what holds the edits locked, committing what it changed (before the map is closed).
        std::function<void()> endEditLock;
    };

    explicit EditorDocument(const Clock& clock = systemClock(), const MapDataServices& services = standardMapDataServices());
    EditorDocument(const EditorDocument&) = delete;
    EditorDocument& operator=(const EditorDocument&) = delete;

    MapDataProvider map;
    CanvasStateProvider canvas;
    GeometryProvider geometry;
    SelectionProvider selection;
    CommandEngine engine;
    OpenHooks hooks;
    // The assistant is running a turn, which owns the open transaction: the user's edits, undo, redo and
    // replacing the map wait until it is over (the engine holds the lock and its notifications).
    bool editsLocked() const { return engine.editsLocked(); }

    // The view the canvas last reported: its pan negated (screen pixels) and its zoom.
    double viewportX = 0.0;
    double viewportY = 0.0;
    double viewportScale = 1.0;

    // The whole map file envelope: document (with the view and the document id), history, program version;
    // the document's derived lists are left to the writing of the file (SaveFileCodec::encodeJson).
    json::Value buildMapJson();
    // The envelope's "document" without the view and without the derived lists: the engine's capture.
    json::Value captureDocumentJson();
    // Puts back a document as captureDocumentJson() gives it: the engine's restore. Leaves the history,
    // the view and the document id alone; prunes the selection to what still exists.
    void restoreFromDocumentJson(const json::Value& document);
    // Opens map text: replaces the document, canvas settings, geometry state, selection, history and view.
    // Throws what decoding and reading throw (a malformed history block too); nothing has changed when it throws.
    void hydrateFromJsonString(std::string_view text);
    // The same, taking the text: it is let go as soon as it is parsed.
    void hydrateFromJsonString(std::string&& text);
    // The bytes of a map file (gzip or UTF-8 text).
    void hydrateFromBytes(std::string_view bytes);

    // A map file read and checked, history included, but not yet in the document.
    struct ParsedMap {
        MapSerialisationData data;
        CommandEngine::HistoryBlock history;
        // The rounding radii of its segments' joins, which the first frame needs and which cost a walk of
        // every segment: laid out with the read.
        std::shared_ptr<CornerRadiiFollower> cornerRadii;
    };
    // Decodes and reads map file bytes without touching any document, so it runs on a worker. Throws what
    // decoding and reading throw.
    static ParsedMap parseMapBytes(std::string_view bytes);
    // Opens a map read by parseMapBytes, as hydrateFromBytes does; cannot fail on the file's content.
    void hydrateFromParsed(ParsedMap parsed);
    // The joins' radii laid out with the last read, for the first canvas that asks (it follows them from
    // there); none once taken or when the map came another way.
    std::shared_ptr<CornerRadiiFollower> takePreparedCornerRadii() { return std::move(preparedCornerRadii_); }
    // Shows a map read elsewhere: document, canvas settings and geometry state replaced, selection cleared;
    // its history and view are not taken (the history stays empty).
    void hydrateForViewing(MapSerialisationData data);
    // Adopts the actor id kept in the preferences, or makes one and keeps it there.
    void initActorId();
    // A new, empty, untitled map: the stores reset and the history cleared.
    void reset();

    // Canvas settings, custom fonts and glyphs are saved with the map but changed directly, outside the
    // history; such a change marks the map unsaved until it is saved, opened, recovered or replaced by a new one.
    bool hasUnsavedChanges() const { return changedOutsideHistory_ || engine.hasUnsavedChanges(); }
    bool changedOutsideHistory() const { return changedOutsideHistory_; }
    // Notifies when that mark is set or cleared (the engine notifies for the history's part).
    ChangeNotifier& unsavedMark() { return unsavedMark_; }
    // The state a save writes, taken when its file is built.
    struct SavePoint {
        CommandEngine::SavePoint history;
        std::uint64_t outsideChanges = 0;
    };
    SavePoint savePoint() const { return {engine.savePoint(), outsideChanges_}; }
    // Marks that state saved: what changed since stays unsaved.
    void markSaved(const SavePoint& point);
    void markSaved() { markSaved(savePoint()); }

    // Drops selected ids and open items that the document no longer has (cost: the selected kinds only).
    void pruneSelection();

private:
    std::shared_ptr<CornerRadiiFollower> preparedCornerRadii_;

    void hydrateFromData(MapSerialisationData data);
    void hydrateFromData(MapSerialisationData data, CommandEngine::HistoryBlock history,
                         std::shared_ptr<CornerRadiiFollower> cornerRadii = nullptr);
    struct Revisions {
        std::int64_t map = -1;
        std::int64_t geometry = -1;
        std::int64_t canvas = -1;
        friend bool operator==(const Revisions&, const Revisions&) = default;
    };

    Revisions revisions() const { return {map.revision(), geometry.revision(), canvasRevision_}; }
    MapCanvasSettings canvasSettings() const;
    // The document without the lists a file derives (they are built where it is written).
    json::Value documentJson(const MapEnvelopeExtras& extras);
    void applyCanvasSettings(const MapCanvasSettings& settings);
    // A canvas setting, font or glyph changed: outside a command, an undo, a redo or an open it marks the map.
    void noteDirectChange();
    void setChangedOutsideHistory(bool changed);
    // Set while the document itself replaces or restores the stores.
    struct Replacing {
        int& depth;
        explicit Replacing(int& d) : depth(d) { ++depth; }
        ~Replacing() { --depth; }
    };

    MapJsonCache cache_;
    json::Value lastCapture_;
    Revisions capturedAt_;
    std::int64_t canvasRevision_ = 0;
    int replacing_ = 0;
    bool changedOutsideHistory_ = false;
    std::uint64_t outsideChanges_ = 0;
    // The font and glyph lists as last seen, to tell their changes among the store's notifications.
    std::vector<CustomFontPtr> seenFonts_;
    std::vector<GlyphPtr> seenGlyphs_;
    struct Notifier : ChangeNotifier {
        using ChangeNotifier::notifyListeners;
    };
    Notifier unsavedMark_;
    Subscription canvasChanges_;
    Subscription mapChanges_;
};

} // namespace vel
