#pragma once

// Counters the painter feeds while it draws; the debug overlays sample them. While disabled every record
// call costs one test, except the frame tick, which always counts. The save layers, segments and stations
// may be counted from passes drawn side by side; everything else on the UI thread.

#include "rendering/pipeline_version.h"

#include <cstdint>
#include <string>

namespace vel {

// An immutable copy of the counters.
struct RenderProbeSnapshot {
    std::int64_t canvasFpsTicks = 0;
    std::int64_t tickIntervalMicros = 0;
    std::int64_t tickIntervals = 0;
    std::int64_t paints = 0;
    std::int64_t staticPaints = 0;
    std::int64_t dynamicPaints = 0;
    std::int64_t saveLayers = 0;
    std::int64_t linesSaveLayers = 0;
    std::int64_t stationsSaveLayers = 0;
    std::int64_t highlightsSaveLayers = 0;
    std::int64_t backgroundSaveLayers = 0;
    std::int64_t lastSegmentCount = 0;
    std::int64_t lastStationCount = 0;
    std::int64_t segmentsDrawn = 0;
    std::int64_t segmentsCulled = 0;
    std::int64_t stationsDrawn = 0;
    std::int64_t stationsCulled = 0;
    std::int64_t tilesFromImages = 0;
    std::int64_t tilesVisited = 0;
    bool tileOccluderPaused = false;
    std::int64_t tileImageDraws = 0;
    std::int64_t tilePictureDraws = 0;
    std::int64_t compositeDraws = 0;
    std::int64_t compositeUnderlays = 0;
    std::int64_t compositeLines = 0;
    std::int64_t compositeOther = 0;
    std::string staticCompositeReason = "none";
    // Shown by the probe overlay; nothing counts them.
    std::int64_t frameBuildMicros = 0;
    std::int64_t frameRasterMicros = 0;
    std::int64_t frameCompositeMicros = 0;
    std::int64_t frames = 0;
    std::int64_t cacheHits = 0;
    std::int64_t cacheMisses = 0;
    std::int64_t staticCompositeHits = 0;
    std::int64_t staticCompositeMisses = 0;
    std::int64_t tileClipRects = 0;
    std::int64_t tileHitDrawMicros = 0;
    std::int64_t tileCount = 0;
    double compositeMegapixels = 0.0;

    friend bool operator==(const RenderProbeSnapshot&, const RenderProbeSnapshot&) = default;
};

class RenderDebugProbe {
public:
    static RenderDebugProbe& instance();

    bool enabled() const { return enabled_; }
    // Switching off resets the counters.
    void setEnabled(bool enabled);
    // Every counter back to its initial value except the four tick fields; `enabled` stays.
    void reset();

    // One on-screen paint of the static layer, counted whether enabled or not.
    void tickCanvasFps();
    void recordPaint(bool includesDynamic, bool includesStatic, std::int64_t segmentCount, CanvasRenderPass pass,
                     std::int64_t stationCount);
    // "lines", "stations", "highlights" and "background" have counters of their own.
    void recordSaveLayer(const std::string& label);
    void recordLineSegment(bool culled);
    // Stations a pass drew and culled.
    void recordStations(std::int64_t drawn, std::int64_t culled);
    void recordTileStats(bool occluderPaused, std::int64_t tilesVisited, std::int64_t tilesFromImages);
    void recordTileCacheBatch(std::int64_t fromImages, std::int64_t fromPictures);
    void recordV2TileCompositeBatch(std::int64_t total, std::int64_t lines, std::int64_t other, std::int64_t underlays);

    RenderProbeSnapshot snapshot() const;

    std::int64_t lastTickMicros() const { return lastTickMicros_; }
    CanvasRenderPass lastRenderPass() const { return lastRenderPass_; }

    // Everything back to the start of the process, ticks included (tests).
    void resetForTests();

private:
    RenderDebugProbe() = default;

    bool enabled_ = false;
    std::int64_t lastTickMicros_ = 0;
    CanvasRenderPass lastRenderPass_ = CanvasRenderPass::all;
    RenderProbeSnapshot counts_;
};

} // namespace vel
