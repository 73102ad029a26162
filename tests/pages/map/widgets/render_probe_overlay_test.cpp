// The render-probe read-out on a fake clock with counters and frame timings fed in: nothing while disabled,
// its 20 lines, the frame figures, the two gates (panning, commit hold), stopping, and its panel; on the
// editor page it sits in the canvas stack, off and out of the pointer's way.

#include "pages/map/widgets/render_probe_overlay.h"

#include "editor_shared/chrome/header_perf_metrics.h"
#include "editor_shared/editor_page_fixture.h"
#include "platform/process_memory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTest>

namespace vel {
namespace {

// Drives the read-out without real time or real painting: a test raises counters in a plain
// snapshot, reports made-up frame spans, moves the fake clock on by a sample period and compares
// the text lines. Rates come from the counter difference between two samples divided by 0.4 s, so
// an expected figure depends on what was added since the previous sample, even one whose result a
// gate kept off the screen. Whether the probe is enabled is state shared by the whole process, so
// the fixture resets it around each test. The last two tests show real widgets, because they check
// pixels and placement.
struct FixedMemory : ProcessMemory {
    // 100 << 20 is 104,857,600 bytes and reads as "100.0 MB", so the overlay's megabyte is 2^20
    // bytes.
    std::optional<std::int64_t> bytes = std::int64_t(100) << 20;
    std::optional<std::int64_t> residentBytes() const override { return bytes; }
};

// Member order matters: the overlay is a child of parent, which is declared after the clock,
// memory, timings and counters. Members are destroyed in reverse, so the overlay goes while
// everything it was given by reference still exists.
struct OverlayFixture {
    FakeClock clock;
    FixedMemory memory;
    FrameTimings timings;
    RenderProbeSnapshot counters;
    QWidget parent;
    RenderProbeOverlay* overlay = nullptr;

    explicit OverlayFixture(RenderProbeOverlay::Flags flags)
    {
        // The reset comes before the overlay is built, because an enabled overlay already turns
        // the probe on while it is constructed.
        RenderDebugProbe::instance().resetForTests();
        parent.resize(800, 600);
        overlay = new RenderProbeOverlay(flags, clock, clock, memory, timings, &parent);
        // Figures come from this fixture's counters instead of the shared probe, so a test sets
        // exact values. The lambda reads them anew at each call, so later changes are seen.
        overlay->setSnapshotSource([this] { return counters; });
    }
    ~OverlayFixture() { RenderDebugProbe::instance().resetForTests(); }

    // Frames of these spans (µs), each half build and half raster.
    void frames(std::initializer_list<std::int64_t> spans)
    {
        std::vector<FrameTiming> batch;
        // A span of 30'000 gives the stamps 1000, 1000, 16000, 16000 and 31000: 15 ms of build,
        // then 15 ms of raster with no gap between them.
        for (std::int64_t span : spans)
            batch.push_back({1000, 1000, 1000 + span / 2, 1000 + span / 2, 1000 + span});
        timings.report(batch);
    }
    // One paint counted, then the 400-ms sample.
    void paintAndSample()
    {
        // Two more paints over 0.4 s read as 5.0 paint/s, the figure the gate tests look for. If
        // paints from an earlier, gated period leaked in, the rate would be higher.
        counters.paints += 2;
        clock.advance(RenderProbeOverlay::kSampleMillis);
    }
    // The index counts from 0 in the order of the full list checked below: 1 is fps, 2
    // build/raster, 3 jank and 4 paint/s.
    QString line(int index) const { return overlay->lines()[index]; }
};

TEST(RenderProbeOverlay, DisabledItDrawsSamplesAndListensToNothing)
{
    OverlayFixture f({});
    EXPECT_FALSE(f.overlay->sampling());
    EXPECT_FALSE(f.overlay->listening());
    EXPECT_FALSE(f.timings.hasListeners());
    EXPECT_FALSE(RenderDebugProbe::instance().enabled());
    // No timer may be waiting at all, so a disabled overlay costs nothing while the clock runs.
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
    EXPECT_TRUE(f.overlay->size().isEmpty());
    // Frames and paints are still fed in here, to show that the text keeps its starting values
    // when there is something to count.
    f.frames({10'000});
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 0.0 (s:0.0 d:0.0)"));
    EXPECT_TRUE(f.overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(RenderProbeOverlay, ReadsOutTwentyLinesInTheirFormats)
{
    OverlayFixture f({true});
    EXPECT_TRUE(RenderDebugProbe::instance().enabled());
    EXPECT_TRUE(f.overlay->listening());
    // Before the first sample the memory line says n/a although a reading is available: memory is
    // read at the sample, not at construction.
    EXPECT_EQ(f.overlay->lines(),
              (QStringList{"rss: n/a", "fps: 0.0", "build/raster: 0.00 / 0.00 ms", "jank>16/33ms: 0% / 0%",
                           "paint/s: 0.0 (s:0.0 d:0.0)", "saveLayer/s: 0.0", "seg draw/cull s: 0.0 / 0.0",
                           "station draw/cull s: 0.0 / 0.0", "v2 ms/f (u/l/t): 0.00 / 0.00 / 0.00",
                           "tile vis/total: 0 / 0 (paused:off)", "cache hit/miss s: 0.0 / 0.0",
                           "tile cache hit/miss s: 0.0 / 0.0", "tile drawPic s: 0.0 (u:0.0 l:0.0 st:0.0 sel:0.0)",
                           "tile clipRect s: 0.0", "tile hitDraw ms/s: 0.00", "tile comp MPx/s: 0.00",
                           "static comp hit/miss s: 0.0 / 0.0", "static comp reason: none",
                           "saveLayer total: 0 (l:0 st:0 h:0 bg:0)", "scene: lines=0 stations=0"}));

    // The counters started at zero, so these values are also the differences for the first sample.
    // A tile count of -1 stands for an unbounded number and prints as "inf".
    RenderProbeSnapshot& c = f.counters;
    c.paints = 4, c.staticPaints = 2, c.dynamicPaints = 4, c.saveLayers = 8, c.linesSaveLayers = 3;
    c.stationsSaveLayers = 2, c.highlightsSaveLayers = 2, c.backgroundSaveLayers = 1, c.segmentsDrawn = 40;
    c.segmentsCulled = 4, c.stationsDrawn = 20, c.stationsCulled = 2, c.tilesVisited = 6, c.tileCount = -1;
    c.tileOccluderPaused = true, c.tileImageDraws = 10, c.tilePictureDraws = 2, c.compositeDraws = 12;
    c.compositeUnderlays = 4, c.compositeLines = 6, c.compositeOther = 2, c.lastSegmentCount = 7;
    c.lastStationCount = 5, c.frames = 2, c.frameBuildMicros = 3000, c.frameRasterMicros = 5000;
    c.frameCompositeMicros = 1000, c.tileHitDrawMicros = 400, c.compositeMegapixels = 2'000'000;
    // The mean span is 20 ms, hence 50.0 fps and 10 ms each for build and raster. One frame of the
    // two is over 16 ms and none over 33 ms, hence 50% and 0%.
    f.frames({10'000, 30'000});
    f.clock.advance(RenderProbeOverlay::kSampleMillis);
    // Three kinds of scaling meet here. Counts are divided by 0.4 s: 40 segments give 100.0. The
    // v2 times are divided by the frame counter: 3000 µs over 2 frames give 1.50 ms. Visited
    // tiles, saveLayer totals and scene sizes are printed as they are. For the time and pixel
    // rates, 400 µs in 0.4 s is 1.00 ms/s and 2,000,000 pixels are 5.00 MPx/s.
    EXPECT_EQ(f.overlay->lines(),
              (QStringList{"rss: 100.0 MB", "fps: 50.0", "build/raster: 10.00 / 10.00 ms", "jank>16/33ms: 50% / 0%",
                           "paint/s: 10.0 (s:5.0 d:10.0)", "saveLayer/s: 20.0", "seg draw/cull s: 100.0 / 10.0",
                           "station draw/cull s: 50.0 / 5.0", "v2 ms/f (u/l/t): 1.50 / 2.50 / 0.50",
                           "tile vis/total: 6 / inf (paused:on)", "cache hit/miss s: 0.0 / 0.0",
                           "tile cache hit/miss s: 25.0 / 5.0", "tile drawPic s: 30.0 (u:10.0 l:15.0 st:5.0 sel:0.0)",
                           "tile clipRect s: 0.0", "tile hitDraw ms/s: 1.00", "tile comp MPx/s: 5.00",
                           "static comp hit/miss s: 0.0 / 0.0", "static comp reason: none",
                           "saveLayer total: 8 (l:3 st:2 h:2 bg:1)", "scene: lines=7 stations=5"}));

    // A period without frames keeps the frame figures and shows no jank.
    f.frames({40'000});
    // The earlier two frames no longer count: with them the jank would be 67% / 33% instead of
    // 100% / 100%.
    f.clock.advance(RenderProbeOverlay::kSampleMillis);
    EXPECT_EQ(f.line(3), QStringLiteral("jank>16/33ms: 100% / 100%"));
    f.clock.advance(RenderProbeOverlay::kSampleMillis);
    EXPECT_EQ(f.line(1), QStringLiteral("fps: 25.0"));
    EXPECT_EQ(f.line(2), QStringLiteral("build/raster: 20.00 / 20.00 ms"));
    EXPECT_EQ(f.line(3), QStringLiteral("jank>16/33ms: 0% / 0%"));
    // Unlike the frame figures, counter rates are not kept: nothing was added in this period, so
    // they fall to zero.
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 0.0 (s:0.0 d:0.0)"));
}

TEST(RenderProbeOverlay, WhilePanningOnlyPansChangeTheFigures)
{
    RenderProbeOverlay::Flags flags{true, true};
    OverlayFixture f(flags);
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 0.0 (s:0.0 d:0.0)"));
    flags.viewportInteracting = true;
    f.overlay->setFlags(flags);
    f.frames({20'000});
    f.paintAndSample();
    // The counter now stands at 4, but 2 of those paints came before the pan. Counting them too
    // would give 10.0.
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 5.0 (s:0.0 d:0.0)"));
    EXPECT_EQ(f.line(1), QStringLiteral("fps: 50.0"));
    // Between pans the last figures stay; frames are not counted.
    flags.viewportInteracting = false;
    f.overlay->setFlags(flags);
    // A 5 ms frame would read as 200 fps, so the 50.0 checked at the end shows that it was dropped
    // and not saved up for the next pan.
    f.frames({5'000});
    f.paintAndSample();
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 5.0 (s:0.0 d:0.0)"));
    flags.viewportInteracting = true;
    f.overlay->setFlags(flags);
    // Four paints were added between the pans and two now. 5.0 means just the last two were
    // counted; all six would give 15.0.
    f.paintAndSample();
    // Only what was counted during this pan's period.
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 5.0 (s:0.0 d:0.0)"));
    EXPECT_EQ(f.line(1), QStringLiteral("fps: 50.0"));
}

TEST(RenderProbeOverlay, OnCommitTheFirstSampleIsHeldUntilTheNextCommit)
{
    RenderProbeOverlay::Flags flags{true, false, true};
    OverlayFixture f(flags);
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 0.0 (s:0.0 d:0.0)"));
    // The flag stays true across several samples below. It is the change from false to true that
    // counts as a commit, so leaving it set does not start another one.
    flags.justCommitted = true;
    f.overlay->setFlags(flags);
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 5.0 (s:0.0 d:0.0)"));
    // Held: still committed, but the samples of the next 1.8 s change nothing.
    f.counters.paints += 8;
    // Eight paints would read as 20.0 if this sample were let through.
    f.clock.advance(RenderProbeOverlay::kSampleMillis);
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 5.0 (s:0.0 d:0.0)"));
    // A pan during the hold updates.
    flags.viewportInteracting = true;
    f.overlay->setFlags(flags);
    f.counters.paints += 4;
    f.clock.advance(RenderProbeOverlay::kSampleMillis);
    // Four paints give 10.0. The eight from the held sample are gone, since a held sample still
    // moves the point that the next difference is taken from; otherwise this would be 30.0.
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 10.0 (s:0.0 d:0.0)"));
    flags.viewportInteracting = false;
    f.overlay->setFlags(flags);
    // The hold ends, the flag is still set and the hold stays armed: the figures follow again.
    f.clock.advance(RenderProbeOverlay::kHoldMillis);
    // The line last showed 10.0 for the pan, so 5.0 can come only from a sample taken after the
    // hold ended.
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 5.0 (s:0.0 d:0.0)"));
    // The next commit (false, then true) arms a new hold.
    flags.justCommitted = false;
    // The false state has to reach the overlay in a call of its own, or it would see no new change
    // to true.
    f.overlay->setFlags(flags);
    flags.justCommitted = true;
    f.overlay->setFlags(flags);
    f.counters.paints += 12;
    f.clock.advance(RenderProbeOverlay::kSampleMillis);
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 30.0 (s:0.0 d:0.0)"));
    // These two paints would bring the line down to 5.0. It stays at 30.0 because the sample just
    // before used up the new commit and began its hold.
    f.paintAndSample();
    EXPECT_EQ(f.line(4), QStringLiteral("paint/s: 30.0 (s:0.0 d:0.0)"));
}

TEST(RenderProbeOverlay, StoppingDisablesAndResetsTheSharedProbe)
{
    OverlayFixture f({true});
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    // The header read-out is built before the overlay stops, so its own sampling is already
    // running on the same clock when the probe is switched off under it.
    HeaderPerfMetrics header(f.clock, f.memory);
    // These go to the real probe, not to the fixture's counters, so there is something for the
    // stop to clear.
    for (int i = 0; i < 5; ++i)
        probe.recordSaveLayer("lines");
    f.overlay->setFlags({});
    EXPECT_FALSE(probe.enabled());
    EXPECT_EQ(probe.snapshot().saveLayers, 0);
    EXPECT_FALSE(f.overlay->sampling());
    EXPECT_FALSE(f.timings.hasListeners());
    // The header's read-out turns the probe on again at its next sample and counts from nothing.
    f.clock.advance(HeaderPerfMetrics::kSampleMillis);
    EXPECT_TRUE(probe.enabled());
    EXPECT_EQ(header.saveLayerText(), QStringLiteral("Sl:   0"));
}

TEST(RenderProbeOverlay, PanelSitsAtTheTopRightOfTheStack)
{
    OverlayFixture f({true});
    f.parent.setStyleSheet(QStringLiteral("background: white"));
    f.parent.setAutoFillBackground(true);
    f.parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.parent));
    f.paintAndSample();
    const QRect panel = f.overlay->geometry();
    EXPECT_EQ(panel.top(), RenderProbeOverlay::kTop);
    // QRect::right() is left + width - 1, so one is added to get the outer edge. With a parent 800
    // wide, that edge lies kRight pixels in from the side.
    EXPECT_EQ(panel.right() + 1, 800 - RenderProbeOverlay::kRight);
    const QImage grab = f.parent.grab().toImage();
    // 0xCC111111 over white: 0x11 × 0.8 + 0xFF × 0.2 ≈ 0x3E.
    const QRgb fill = grab.pixel(panel.left() + 4, panel.bottom() - 3);
    EXPECT_NEAR(qRed(fill), 0x3E, 4);
    EXPECT_NEAR(qBlue(fill), 0x3E, 4);
    // Rounded: the very corner stays white.
    EXPECT_GT(qRed(grab.pixel(panel.topLeft())), 0xC0);
    // White text on the first line.
    int bright = 0;
    // Counts bright pixels in a small box where the first line starts. A low threshold is enough,
    // as glyph shapes and smoothing differ between fonts.
    for (int x = panel.left() + 10; x < panel.left() + 60; ++x)
        for (int y = panel.top() + 8; y < panel.top() + 20; ++y)
            bright += qRed(grab.pixel(x, y)) > 0xC0;
    EXPECT_GT(bright, 5);
    const QString dir = QStringLiteral("/work/notes/grabs");
    if (QDir().mkpath(dir))
        grab.save(dir + "/render_probe_overlay.png");
    // The overlay must follow its parent's width by itself; nothing here tells it about the
    // resize.
    f.parent.resize(600, 600);
    EXPECT_EQ(f.overlay->geometry().right() + 1, 600 - RenderProbeOverlay::kRight);
}

TEST(RenderProbeOverlay, TheEditorPageHoldsItOffAndOutOfThePointersWay)
{
    struct Case {
        const char* route;
        int width;
        bool shown;
    };
    // Three routes are tried at a wide window, then one of them again at 700, where the overlay
    // still exists but is hidden.
    for (const Case c : {Case{"/standard", 1280, true}, Case{"/", 1280, true}, Case{"/professional", 1280, true},
                         Case{"/standard", 700, false}}) {
        SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.width));
        test::EditorPageFixture f({c.width, 800}, c.route);
        f.root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.root));
        auto* overlay = f.root.findChild<RenderProbeOverlay*>();
        ASSERT_TRUE(overlay);
        EXPECT_FALSE(overlay->flags().enabled);
        EXPECT_TRUE(overlay->flags().probeOnCommit);
        EXPECT_TRUE(overlay->size().isEmpty());
        EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
        // isVisibleTo looks at hidden flags up to the page and not at size, so it can be true for
        // an overlay whose size is empty.
        EXPECT_EQ(overlay->isVisibleTo(f.page()), c.shown);
        EXPECT_EQ(overlay->parentWidget(), f.page()->canvas()->parentWidget());
    }
}

} // namespace
} // namespace vel
