#pragma once

// The running program's editor for the benchmarks that drive it offscreen.

#include <memory>

namespace vel {
class AuthProvider;
class StraleApp;
class VelloriaApp;
} // namespace vel

namespace vel::bench {

// The application object over the root, with settings of its own and every server at a loopback port
// nobody listens on, so no benchmark reaches a server or looks up an outside name.
std::unique_ptr<VelloriaApp> makeOfflineApp(StraleApp& root, AuthProvider& auth);

// Closes the editor page's start-up card and waits (at most 5 s) until it has faded: painting it would be
// part of every canvas repaint it overlaps.
void closeStartupSplash(StraleApp& root);

// The widget benchmarks' main with the program's painter passes and bundled fonts in place.
int runEditorBenchmarks(int argc, char** argv);

} // namespace vel::bench
