#pragma once

// The running program's editor for the benchmarks that drive it offscreen.

#include "backend/auth_provider.h"
#include "strale_ui/strale_app.h"
#include "support/map_generator.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace vel {
class EditorCoreState;
class VelloriaApp;
} // namespace vel

namespace vel::bench {

// The application object over the root, with settings of its own and every server at a loopback port
// nobody listens on, so no benchmark reaches a server or looks up an outside name.
std::unique_ptr<VelloriaApp> makeOfflineApp(StraleApp& root, AuthProvider& auth);

// Closes the editor page's start-up card and waits (at most 5 s) until it has faded: painting it would be
// part of every canvas repaint it overlaps.
void closeStartupSplash(StraleApp& root);

// The editor window offscreen at a route ("" keeps the start page) and size, past its start-up card; no map
// opened yet. Kept for the whole process by the benchmarks: its widgets cannot outlive the application.
struct OfflineEditor {
    AuthProvider auth;
    StraleApp root{nullptr};
    std::unique_ptr<VelloriaApp> app;

    OfflineEditor(int width, int height, const QString& route = {});
    ~OfflineEditor();
    EditorCoreState& page();
};

// The editor window at a route, 1600 × 1000, with the generated map of the size open; made on the first
// call and kept for the whole process.
OfflineEditor& keptEditorWithMap(const QString& route, MapSize size);

// The widget benchmarks' main with the program's painter passes and bundled fonts in place.
int runEditorBenchmarks(int argc, char** argv);

// Runs the event loop as the program's does until done() holds or the limit passes; false on the limit.
// done() is asked at least every few milliseconds.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The middle value (the upper of the two middle ones for an even count); 0 for none.
double medianOf(std::vector<double> values);

// Whether the last frame of the tile cache drew every visible square from a sharp image of its own.
bool allSquaresSharp();

// Under `perf record -D -1 --control fifo:FIFO`, VEL_PERF_CONTROL=FIFO keeps the samples to what a benchmark
// brackets with "enable" and "disable".
void perfControl(const char* command);

} // namespace vel::bench
