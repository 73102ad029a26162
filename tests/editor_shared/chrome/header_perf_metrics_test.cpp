// The header's performance read-out on a fake clock: render-probe ticks fed through the painter's clock,
// memory from a fake, one sample every 250 ms.

#include "editor_shared/chrome/header_perf_metrics.h"

#include "rendering/debug/render_probe.h"
#include "rendering/painter_environment.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace vel {
namespace {

struct FakeMemory : ProcessMemory {
    std::optional<std::int64_t> bytes;
    std::optional<std::int64_t> residentBytes() const override { return bytes; }
};

struct Fixture {
    FakeClock timers;
    FakeClock frames;
    FakeMemory memory;
    RenderDebugProbe& probe = RenderDebugProbe::instance();

    Fixture()
    {
        probe.resetForTests();
        painterEnvironment().setClock(&frames);
        // A frame before the read-out starts, so that every later tick adds an interval.
        probe.tickCanvasFps();
    }
    ~Fixture()
    {
        painterEnvironment().setClock(nullptr);
        probe.resetForTests();
    }
    // Ticks at the given intervals (µs).
    void frameTicks(const std::vector<std::int64_t>& intervals)
    {
        for (std::int64_t micros : intervals) {
            frames.advanceMicros(micros);
            probe.tickCanvasFps();
        }
    }
    void saveLayers(const char* label, int count)
    {
        for (int i = 0; i < count; ++i)
            probe.recordSaveLayer(label);
    }
};

struct Texts {
    QString frame, memory, saveLayers;
    friend bool operator==(const Texts&, const Texts&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Texts& t)
    {
        return os << '"' << t.frame.toStdString() << "\" \"" << t.memory.toStdString() << "\" \""
                  << t.saveLayers.toStdString() << '"';
    }
};

Texts textsOf(const HeaderPerfMetrics& m) { return {m.frameText(), m.memoryText(), m.saveLayerText()}; }

TEST(HeaderPerfMetrics, SamplesEveryQuarterSecondAndKeepsFiguresThroughQuietPeriods)
{
    Fixture f;
    f.probe.setEnabled(false);
    f.memory.bytes = 123'456'789;
    HeaderPerfMetrics metrics(f.timers, f.memory);
    EXPECT_TRUE(f.probe.enabled());
    EXPECT_EQ(textsOf(metrics), (Texts{"  0.0 fps •   0.0 ms", "Mem:   -- MB", "Sl:   0"}));

    std::vector<std::int64_t> intervals(15, 16'666);
    intervals.back() = 250'000 - 14 * 16'666;
    f.frameTicks(intervals);
    f.timers.advance(249);
    EXPECT_EQ(metrics.memoryText(), "Mem:   -- MB");
    f.timers.advance(1);
    EXPECT_EQ(textsOf(metrics), (Texts{" 60.0 fps •  16.7 ms", "Mem:  118 MB", "Sl:   0"}));

    // A period without frames keeps the figures; the probe was switched off meanwhile and is on again.
    f.probe.setEnabled(false);
    f.memory.bytes.reset();
    f.timers.advance(250);
    EXPECT_TRUE(f.probe.enabled());
    EXPECT_EQ(textsOf(metrics), (Texts{" 60.0 fps •  16.7 ms", "Mem:  118 MB", "Sl:   0"}));

    // Slow frames: 2 ticks of 125 ms.
    f.frameTicks({125'000, 125'000});
    f.timers.advance(250);
    EXPECT_EQ(metrics.frameText(), "  8.0 fps • 125.0 ms");
}

TEST(HeaderPerfMetrics, SaveLayersPerPeriodWithTotalsInTheTooltip)
{
    Fixture f;
    HeaderPerfMetrics metrics(f.timers, f.memory);
    f.saveLayers("lines", 5);
    f.timers.advance(250);
    // The first sample has nothing to compare with.
    EXPECT_EQ(metrics.saveLayerText(), "Sl:   0");

    f.saveLayers("lines", 12);
    f.saveLayers("stations", 20);
    f.saveLayers("highlights", 3);
    f.saveLayers("background", 2);
    f.timers.advance(250);
    EXPECT_EQ(metrics.saveLayerText(), "Sl:  37");
    EXPECT_EQ(metrics.saveLayerTooltip(), "saveLayer total: 42 (l:  17 st:  20 h:   3 bg:   2)");

    // A reset between samples gives a smaller total: 0, never negative.
    f.probe.reset();
    f.saveLayers("lines", 1);
    f.timers.advance(250);
    EXPECT_EQ(metrics.saveLayerText(), "Sl:   0");
    EXPECT_EQ(metrics.saveLayerTooltip(), "saveLayer total: 1 (l:   1 st:   0 h:   0 bg:   0)");
    f.saveLayers("other", 4);
    f.timers.advance(250);
    EXPECT_EQ(metrics.saveLayerText(), "Sl:   4");
}

TEST(HeaderPerfMetrics, TheTimerEndsWithTheReadOut)
{
    Fixture f;
    {
        HeaderPerfMetrics metrics(f.timers, f.memory);
        EXPECT_EQ(f.timers.pendingTimers(), 1u);
    }
    EXPECT_EQ(f.timers.pendingTimers(), 0u);
    f.timers.advance(1000);
}

} // namespace
} // namespace vel
