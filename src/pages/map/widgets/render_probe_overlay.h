#pragma once

// A developer read-out of the canvas renderer's cost: a small translucent panel at the top right of the
// canvas stack. While enabled it turns the render probe on, listens to the frame timings and every 400 ms
// turns what was counted since the previous sample into rates. "Probe While Panning" keeps only samples
// taken during a pan or zoom; "Probe On Commit" keeps the first sample after a commit and holds its figures
// for 1.8 s.

#include "platform/clock.h"
#include "rendering/debug/frame_timings.h"
#include "rendering/debug/render_probe.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vel {

class ProcessMemory;

class RenderProbeOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kSampleMillis = 400;
    static constexpr std::int64_t kHoldMillis = 1800;
    static constexpr int kTop = 52;
    static constexpr int kRight = 12;

    struct Flags {
        bool enabled = false;
        bool probeWhilePanning = false;
        bool probeOnCommit = false;
        bool viewportInteracting = false;
        bool justCommitted = false;
        friend bool operator==(const Flags&, const Flags&) = default;
    };

    RenderProbeOverlay(Flags flags, const Clock& clock, Scheduler& scheduler, const ProcessMemory& memory,
                       FrameTimings& timings = FrameTimings::instance(), QWidget* parent = nullptr);
    ~RenderProbeOverlay() override;

    // A new commit (justCommitted turning true) clears the hold; then a change of `enabled` starts or stops.
    void setFlags(Flags flags);
    const Flags& flags() const { return flags_; }
    // One sample, as the timer takes it.
    void sample();
    // The read-out's 20 lines.
    QStringList lines() const;
    bool sampling() const;
    // Where the counters are read (tests); the process's render probe by default. Enabling and disabling
    // always go to that probe.
    void setSnapshotSource(std::function<RenderProbeSnapshot()> source);
    bool listening() const { return listener_ != 0; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Shown;
    void start();
    void stop();
    void scheduleSample();
    bool gateHolds() const;
    void onFrames(const std::vector<FrameTiming>& frames);
    void resetFrames();
    void place();

    Flags flags_;
    const Clock& clock_;
    Scheduler& scheduler_;
    const ProcessMemory& memory_;
    FrameTimings& timings_;
    std::unique_ptr<TimerHandle> timer_;
    RenderProbeSnapshot baseline_;
    std::int64_t lastSampleAt_;
    bool holdArmed_ = false;
    std::optional<std::int64_t> holdUntil_;
    std::uint64_t listener_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t spanMicros_ = 0;
    std::int64_t buildMicros_ = 0;
    std::int64_t rasterMicros_ = 0;
    std::int64_t over16_ = 0;
    std::int64_t over33_ = 0;
    std::function<RenderProbeSnapshot()> snapshots_;
    std::unique_ptr<Shown> shown_;
};

} // namespace vel
