/*
 * Keeps one process-wide set of paint counters that drawing code feeds and readers copy out whole.
 * The record calls do nothing until the probe is enabled, while the canvas tick counts regardless
 * and survives an ordinary reset. Some figures accumulate from call to call and others hold just
 * the latest paint's value, so a reader has to know which kind it is looking at.
 */
#include "rendering/debug/render_probe.h"

#include "rendering/painter_environment.h"

#include <atomic>

namespace vel {

namespace {

// Passes recorded side by side count into the same fields.
void add(std::int64_t& counter, std::int64_t n)
{
    // Relaxed order is enough: the additions must not get lost, but no other data is published
    // through them.
    std::atomic_ref<std::int64_t>(counter).fetch_add(n, std::memory_order_relaxed);
}

} // namespace

RenderDebugProbe& RenderDebugProbe::instance()
{
    // Created once and never deleted, so the pointer captured by the registered reset stays valid
    // until the process ends.
    static RenderDebugProbe* probe = [] {
        auto* created = new RenderDebugProbe();
        registerPainterStateReset("RenderDebugProbe", [created]() { created->resetForTests(); });
        return created;
    }();
    return *probe;
}

void RenderDebugProbe::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled)
        reset();
}

void RenderDebugProbe::reset()
{
    // Starting from a fresh snapshot clears every field not copied back below, so a newly added
    // counter is reset without a change here.
    RenderProbeSnapshot fresh;
    fresh.canvasFpsTicks = counts_.canvasFpsTicks;
    fresh.tickIntervalMicros = counts_.tickIntervalMicros;
    fresh.tickIntervals = counts_.tickIntervals;
    counts_ = fresh;
    lastRenderPass_ = CanvasRenderPass::all;
}

void RenderDebugProbe::resetForTests()
{
    enabled_ = false;
    lastTickMicros_ = 0;
    lastRenderPass_ = CanvasRenderPass::all;
    counts_ = RenderProbeSnapshot();
}

void RenderDebugProbe::tickCanvasFps()
{
    const std::int64_t now = painterEnvironment().nowMicros();
    const std::int64_t last = lastTickMicros_;
    // Zero means no earlier tick, so the first one yields no interval. Ticks at 1,000,000 and
    // 1,016,000 add 16,000 µs and one interval; a following tick at 1,700,000 is 684,000 µs later,
    // reaches the half-second limit and is left out as a pause. The average is therefore
    // tickIntervalMicros over tickIntervals, not over canvasFpsTicks.
    if (last > 0) {
        const std::int64_t interval = now - last;
        if (interval > 0 && interval < 500'000) {
            counts_.tickIntervalMicros += interval;
            counts_.tickIntervals += 1;
        }
    }
    lastTickMicros_ = now;
    counts_.canvasFpsTicks += 1;
}

void RenderDebugProbe::recordPaint(bool includesDynamic, bool includesStatic, std::int64_t segmentCount,
                                   CanvasRenderPass pass, std::int64_t stationCount)
{
    if (!enabled_)
        return;
    counts_.paints += 1;
    if (includesStatic)
        counts_.staticPaints += 1;
    if (includesDynamic)
        counts_.dynamicPaints += 1;
    counts_.lastSegmentCount = segmentCount;
    counts_.lastStationCount = stationCount;
    lastRenderPass_ = pass;
}

void RenderDebugProbe::recordSaveLayer(const std::string& label)
{
    if (!enabled_)
        return;
    add(counts_.saveLayers, 1);
    // Other labels raise the total alone, so the four named counters may sum to less than
    // saveLayers.
    if (label == "lines")
        add(counts_.linesSaveLayers, 1);
    else if (label == "stations")
        add(counts_.stationsSaveLayers, 1);
    else if (label == "highlights")
        add(counts_.highlightsSaveLayers, 1);
    else if (label == "background")
        add(counts_.backgroundSaveLayers, 1);
}

void RenderDebugProbe::recordLineSegment(bool culled)
{
    if (!enabled_)
        return;
    add(culled ? counts_.segmentsCulled : counts_.segmentsDrawn, 1);
}

void RenderDebugProbe::recordStations(std::int64_t drawn, std::int64_t culled)
{
    if (!enabled_)
        return;
    add(counts_.stationsDrawn, drawn);
    add(counts_.stationsCulled, culled);
}

void RenderDebugProbe::recordTileStats(bool occluderPaused, std::int64_t tilesVisited, std::int64_t tilesFromImages)
{
    if (!enabled_)
        return;
    // Overwritten, not summed: these describe the latest call, unlike the batch counters below.
    counts_.tileOccluderPaused = occluderPaused;
    counts_.tilesVisited = tilesVisited;
    counts_.tilesFromImages = tilesFromImages;
}

void RenderDebugProbe::recordTileCacheBatch(std::int64_t fromImages, std::int64_t fromPictures)
{
    if (!enabled_)
        return;
    if (fromImages > 0)
        counts_.tileImageDraws += fromImages;
    if (fromPictures > 0)
        counts_.tilePictureDraws += fromPictures;
}

void RenderDebugProbe::recordV2TileCompositeBatch(std::int64_t total, std::int64_t lines, std::int64_t other,
                                                  std::int64_t underlays)
{
    if (!enabled_)
        return;
    if (total > 0)
        counts_.compositeDraws += total;
    if (lines > 0)
        counts_.compositeLines += lines;
    if (other > 0)
        counts_.compositeOther += other;
    if (underlays > 0)
        counts_.compositeUnderlays += underlays;
}

RenderProbeSnapshot RenderDebugProbe::snapshot() const
{
    return counts_;
}

} // namespace vel
