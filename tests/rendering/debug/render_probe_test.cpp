/*
 * Exercises the process-wide render probe through its recording calls and checks the counters in
 * its snapshot. Ticks count whether or not the probe is enabled, while the paint, layer, segment
 * and tile counters move only when it is on and are cleared when it is switched off. Tick
 * intervals are measured on a fake clock, which the fixture installs right after resetting the
 * shared painter state, so a test moves time by hand and does not see counts left by an earlier
 * one.
 */
#include "rendering/debug/render_probe.h"

#include "platform/clock.h"
#include "rendering/debug/perf_trace_io.h"
#include "rendering/painter_environment.h"

#include <gtest/gtest.h>

using namespace vel;

namespace {

// The probe is a singleton and the environment is given the address of this fixture's own clock,
// so TearDown resets the shared state while that clock still exists.
class Probe : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetPainterProcessState();
        painterEnvironment().setClock(&clock);
    }
    void TearDown() override { resetPainterProcessState(); }

    RenderDebugProbe& probe = RenderDebugProbe::instance();
    FakeClock clock;
};

// The 12 and 4 given to recordPaint come back as the last segment and station counts, and the two
// recordLineSegment calls yield one drawn and one culled segment.
void countOneOfEach(RenderDebugProbe& probe)
{
    probe.recordPaint(true, true, 12, CanvasRenderPass::staticLayer, 4);
    probe.recordSaveLayer("lines");
    probe.recordLineSegment(false);
    probe.recordLineSegment(true);
    probe.recordStations(1, 0);
    probe.recordTileStats(true, 6, 2);
    probe.recordTileCacheBatch(2, 4);
    probe.recordV2TileCompositeBatch(3, 1, 1, 1);
}

TEST_F(Probe, DisabledItCountsOnlyTheTicks)
{
    probe.tickCanvasFps();
    clock.advanceMicros(16'000);
    probe.tickCanvasFps();
    countOneOfEach(probe);
    // Fields not set here keep their defaults, so comparing whole snapshots also catches a counter
    // that moves while the probe is off.
    RenderProbeSnapshot expected;
    expected.canvasFpsTicks = 2;
    expected.tickIntervals = 1;
    expected.tickIntervalMicros = 16'000;
    EXPECT_EQ(probe.snapshot(), expected);
    EXPECT_EQ(probe.snapshot().staticCompositeReason, "none");
}

TEST_F(Probe, EnabledItCountsEverything)
{
    probe.setEnabled(true);
    countOneOfEach(probe);
    const RenderProbeSnapshot s = probe.snapshot();
    EXPECT_EQ(s.paints, 1);
    EXPECT_EQ(s.staticPaints, 1);
    EXPECT_EQ(s.dynamicPaints, 1);
    EXPECT_EQ(s.lastSegmentCount, 12);
    EXPECT_EQ(s.lastStationCount, 4);
    EXPECT_EQ(probe.lastRenderPass(), CanvasRenderPass::staticLayer);
    EXPECT_EQ(s.saveLayers, 1);
    EXPECT_EQ(s.linesSaveLayers, 1);
    EXPECT_EQ(s.segmentsDrawn, 1);
    EXPECT_EQ(s.segmentsCulled, 1);
    EXPECT_EQ(s.stationsDrawn, 1);
    EXPECT_TRUE(s.tileOccluderPaused);
    EXPECT_EQ(s.tilesVisited, 6);
    EXPECT_EQ(s.tilesFromImages, 2);
    EXPECT_EQ(s.tileImageDraws, 2);
    EXPECT_EQ(s.tilePictureDraws, 4);
    EXPECT_EQ(s.compositeDraws, 3);
    EXPECT_EQ(s.compositeLines, 1);
    EXPECT_EQ(s.compositeOther, 1);
    EXPECT_EQ(s.compositeUnderlays, 1);
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.compositeMegapixels, 0.0);
}

TEST_F(Probe, SwitchingOffResetsAllButTheTicks)
{
    probe.setEnabled(true);
    probe.tickCanvasFps();
    clock.advanceMicros(20'000);
    probe.tickCanvasFps();
    countOneOfEach(probe);
    probe.setEnabled(false);
    RenderProbeSnapshot expected;
    expected.canvasFpsTicks = 2;
    expected.tickIntervals = 1;
    expected.tickIntervalMicros = 20'000;
    EXPECT_EQ(probe.snapshot(), expected);
    // The remembered render pass is not part of the snapshot, so its return to the default is
    // checked separately.
    EXPECT_EQ(probe.lastRenderPass(), CanvasRenderPass::all);
}

// A gap counts only when it is above zero and below 500,000 us; 499,999 is in, 500,000 is out.
TEST_F(Probe, TickIntervals)
{
    struct Case {
        const char* name;
        std::int64_t gap;
        bool counts;
    };
    const Case cases[] = {
        {"an ordinary frame", 16'667, true},
        {"just under half a second", 499'999, true},
        {"half a second", 500'000, false},
        {"600,000 us", 600'000, false},
        {"no time passed", 0, false},
    };
    for (const Case& c : cases) {
        probe.resetForTests();
        probe.tickCanvasFps(); // the first tick never counts an interval
        EXPECT_EQ(probe.snapshot().tickIntervals, 0) << c.name;
        clock.advanceMicros(c.gap);
        probe.tickCanvasFps();
        EXPECT_EQ(probe.snapshot().canvasFpsTicks, 2) << c.name;
        EXPECT_EQ(probe.snapshot().tickIntervals, c.counts ? 1 : 0) << c.name;
        EXPECT_EQ(probe.snapshot().tickIntervalMicros, c.counts ? c.gap : 0) << c.name;
        // The last tick moves on even when its gap is rejected, so a long pause costs one interval
        // and does not spoil the next.
        EXPECT_EQ(probe.lastTickMicros(), clock.nowMicrosSinceEpoch()) << c.name;
    }
}

TEST_F(Probe, SaveLayerLabelsAndBatches)
{
    probe.setEnabled(true);
    for (const char* label : {"lines", "stations", "highlights", "background", "rings", ""})
        probe.recordSaveLayer(label);
    // Negative counts are taken as zero: the picture draws stay at 3, where adding the -1 of the
    // next call would leave 2.
    probe.recordTileCacheBatch(0, 3);
    probe.recordTileCacheBatch(-2, -1);
    probe.recordV2TileCompositeBatch(-1, 0, -5, 2);
    const RenderProbeSnapshot s = probe.snapshot();
    EXPECT_EQ(s.saveLayers, 6);
    EXPECT_EQ(s.linesSaveLayers, 1);
    EXPECT_EQ(s.stationsSaveLayers, 1);
    EXPECT_EQ(s.highlightsSaveLayers, 1);
    EXPECT_EQ(s.backgroundSaveLayers, 1);
    EXPECT_EQ(s.tileImageDraws, 0);
    EXPECT_EQ(s.tilePictureDraws, 3);
    EXPECT_EQ(s.compositeDraws, 0);
    EXPECT_EQ(s.compositeOther, 0);
    EXPECT_EQ(s.compositeUnderlays, 2);
}

TEST_F(Probe, PerfTraceRunsTheBodyAndWritesNothing)
{
    int runs = 0;
    EXPECT_EQ(PerfTrace::timeSync([&] { return ++runs * 7; }), 7);
    EXPECT_EQ(runs, 1);
    // The result arrives through the UI task queue, so the future is not ready until the queue is
    // drained, and then it holds no value.
    const auto written = PerfTrace::stopAndWrite();
    EXPECT_FALSE(written.isReady());
    drainUiTasks();
    ASSERT_TRUE(written.isReady());
    EXPECT_FALSE(written.value().has_value());
}

} // namespace
