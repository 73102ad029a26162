#pragma once

// What the page around the canvas hands it on every build: the painter switches (the editor page's
// render switches) and the canvas-wide display flags. The defaults are the editor page's values.

namespace vel {

struct MapCanvasConfig {
    bool debugLock30Fps = false;
    bool drawArcSegments = true;
    bool drawStraightSegments = true;
    bool drawStations = true;
    bool v2StrictOnly = true;
    bool showTileBoundaries = false;
    bool showSnapPoints = false;
    bool showSnapKind = false;
    bool showEndGuides = false;
    bool showQtTileBorders = false;
    bool pauseTileOccluder = false;
    bool disableAntiAliasing = false;
    double v2RenderScale = 1.0;
    bool v2DrawLinesPass = true;
    bool v2DrawStationUnderlayPass = true;
    bool v2DrawStationTopPass = true;
    bool v2DrawSelectionPass = true;
    bool canvasDarkMode = false;
    // The grid may be drawn (the canvas settings' own grid switch must be on too).
    bool showGrid = true;
    bool showWatermark = true;

    friend bool operator==(const MapCanvasConfig&, const MapCanvasConfig&) = default;
};

} // namespace vel
