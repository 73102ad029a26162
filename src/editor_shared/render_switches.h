#pragma once

// The editor page's fixed render switches, what the canvas is handed from them, and the probe log.

#include "pages/map/canvas/state/map_canvas_config.h"

#include <string_view>

namespace vel {

// One field per switch; a new page always starts with these values and nothing changes them.
struct RenderSwitches {
    bool debugUseRenderPipelineV2 = true;
    bool debugV2StrictOnly = true;
    bool debugShowArcSegments = true;
    bool debugShowStraightSegments = true;
    bool debugShowStations = true;
    bool debugShowTileBoundaries = false;
    bool debugShowSnapPoints = false;
    bool debugShowSnapKind = false;
    bool debugShowEndGuides = false;
    bool debugShowQtTileBorders = false;
    bool debugPauseTileOccluder = false;
    bool debugDisableAntiAliasingV2 = false;
    bool debugDisableZoomReraster = false;
    bool debugV2PassLines = true;
    bool debugV2PassStationUnderlay = true;
    bool debugV2PassStationTop = true;
    bool debugV2PassSelectionTop = true;
    bool debugFastLineRendering = false;
    bool debugAutoFastLineRenderingOnPan = false;
    bool debugEnableGridRendering = true;
    bool showWatermark = true;
    bool debugPinpointKeyDiffLogs = false;
    bool debugShowRenderProbe = false;
    bool debugProbeWhilePanning = false;
    bool debugProbeOnCommit = true;
    bool debugLock30Fps = false;
    double renderScale = 1.0;
};

// The canvas configuration of one page build. The watermark follows the canvas settings, not the
// page's own switch.
MapCanvasConfig canvasConfigFor(const RenderSwitches& switches, bool canvasDarkMode, bool canvasShowsWatermark);

inline constexpr std::string_view kRenderProbeLogPath = "/tmp/velloria_render_probe.log";

// Writes the message to the debug log, "[render-probe] <message>" to standard error, and appends
// "<local ISO time> [render-probe] <message>" to the log file. Every failure is swallowed. The file is
// in a shared folder: it is opened without following a symbolic link and created readable by its owner
// only, so another user cannot plant a link that redirects the append.
void probeLog(std::string_view message, std::string_view path = kRenderProbeLogPath);

// Switches the process-wide render probe off (which resets its counters).
void stopConsoleProbe();

} // namespace vel
