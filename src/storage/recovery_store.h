#pragma once

// The preferences box "prefs": one read and one write per preference, shared by the whole process.
// Reads never fail (they fall back to the key's default); writes do nothing while the box is closed.

#include "core/window_bounds.h"
#include "json/value.h"
#include "platform/clock.h"

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vel {

class RecoveryStore {
public:
    static constexpr const char* kBoxName = "prefs";

    // Opens the box in the application data folder (or in the given folder). An unreadable box is
    // deleted and opened again empty; a box held by another running instance stays closed for this
    // run. Throws BoxError when the box could not be opened.
    static void init();
    static void init(const QString& folder);
    static bool isOpen();

    // Once per process: flushes the box to disk on a later event-loop turn.
    static void scheduleDeferredMaintenance(Scheduler& scheduler = qtScheduler());
    static void clearAllPreferences();

    // Writes throw BoxError when the box could not append the change.
    static std::vector<std::string> getRecentFiles();
    static void saveRecentFiles(const std::vector<std::string>& paths);

    // A JSON object, or absent.
    static std::optional<json::Value> getProfessionalLayout();
    static void saveProfessionalLayout(const json::Value& layout);

    static std::vector<std::string> getSeenNoticeHashes();
    static void markNoticeHashSeen(const std::string& hash);

    static std::map<std::string, std::string> getKeymap();
    static void saveKeymap(const std::map<std::string, std::string>& bindings);

    static bool getCanvasDarkMode();
    static void saveCanvasDarkMode(bool dark);
    static bool getEditorDarkMode();
    static void saveEditorDarkMode(bool dark);

    static std::optional<std::string> getUiDensity();
    static void saveUiDensity(const std::string& density);
    static std::optional<std::string> getEditorAccent();
    static void saveEditorAccent(const std::string& accent);
    static std::optional<std::string> getEditorScheme();
    static void saveEditorScheme(const std::string& scheme);
    static std::optional<std::string> getCanvasScheme();
    static void saveCanvasScheme(const std::optional<std::string>& scheme);

    static std::optional<WindowBounds> getWindowBounds();
    static void saveWindowBounds(const WindowBounds& bounds);
    static bool getWindowMaximized();
    static void saveWindowMaximized(bool maximized);
    static bool getWindowFullScreen();
    static void saveWindowFullScreen(bool fullScreen);

    static std::optional<std::string> getActorId();
    static void saveActorId(const std::string& actorId);

    static std::string getLastMode();

    static void removeBookmark(const std::string& path);

    // Forgets the box and the maintenance flag (tests).
    static void resetForTesting();
};

} // namespace vel
