/*
 * Shows live rendering figures as a text panel near the top right corner of its parent. While
 * enabled it gathers from two sides: onFrames sums the timings of finished frames, and a repeating
 * timer calls sample, which compares the probe's running counters with a baseline taken earlier.
 * sample writes the results into Shown, makes the new snapshot the baseline and clears the sums,
 * so each interval is measured on its own. The gate flags can limit measuring to panning or to the
 * time after a commit, and figures from a commit are then held for a while. lines turns Shown into
 * text, which both sizeHint and paintEvent use, so the panel fits what it draws.
 */
#include "pages/map/widgets/render_probe_overlay.h"

#include "json/format_double.h"
#include "platform/process_memory.h"
#include "strale_ui/theme/typography.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace vel {
namespace {

constexpr Argb kPanelColour = 0xCC111111;
constexpr double kRadius = 8.0;
constexpr int kPadX = 10;
constexpr int kPadY = 8;
constexpr double kTextSize = 11.0;
constexpr int kTextWeight = 500;
// Limits in microseconds. A frame has to exceed a limit to count, and one over the second limit
// counts under both.
constexpr std::int64_t kOver16Micros = 16'666;
constexpr std::int64_t kOver33Micros = 33'333;
constexpr double kBytesPerMb = 1024.0 * 1024.0;

QString fixed(double value, int decimals) { return QString::fromStdString(json::formatFixed(value, decimals)); }
QString whole(std::int64_t value) { return QString::number(value); }

QFont panelFont()
{
    TextStyle style;
    style.size = kTextSize;
    style.weight = kTextWeight;
    return fontForStyle(style);
}

} // namespace

// The figures on the panel, kept until an update replaces them.
struct RenderProbeOverlay::Shown {
    // Empty until a memory reading succeeds, which the panel shows as "n/a".
    std::optional<double> rssMb;
    double fps = 0, buildMs = 0, rasterMs = 0, over16 = 0, over33 = 0;
    double paints = 0, staticPaints = 0, dynamicPaints = 0, saveLayers = 0;
    double segmentsDrawn = 0, segmentsCulled = 0, stationsDrawn = 0, stationsCulled = 0;
    double v2Build = 0, v2Raster = 0, v2Composite = 0;
    // The probe's frame count at the last sample, kept to tell whether new frames have come since;
    // it is not shown itself.
    std::int64_t v2Frames = 0;
    // A negative total is shown as "inf".
    std::int64_t tilesVisible = 0, tilesTotal = 0;
    bool occluderPaused = false;
    double cacheHits = 0, cacheMisses = 0, tileCacheHits = 0, tileCacheMisses = 0;
    double tileDraws = 0, tileUnderlays = 0, tileLines = 0, tileStationTop = 0, tileSelectionTop = 0;
    double tileClipRects = 0, tileHitDrawMs = 0, compositeMegapixels = 0;
    double staticHits = 0, staticMisses = 0;
    std::string staticReason = "none";
    // From here on the values are the probe's counts as they stand, not rates per second.
    std::int64_t saveLayerTotal = 0, linesLayers = 0, stationsLayers = 0, highlightsLayers = 0, backgroundLayers = 0;
    std::int64_t sceneLines = 0, sceneStations = 0;
};

RenderProbeOverlay::RenderProbeOverlay(Flags flags, const Clock& clock, Scheduler& scheduler,
                                       const ProcessMemory& memory, FrameTimings& timings, QWidget* parent)
    : QWidget(parent), flags_(flags), clock_(clock), scheduler_(scheduler), memory_(memory), timings_(timings),
      baseline_(RenderDebugProbe::instance().snapshot()), lastSampleAt_(clock.nowMicrosSinceEpoch()),
      snapshots_([] { return RenderDebugProbe::instance().snapshot(); }), shown_(std::make_unique<Shown>())
{
    // A read-out: every press goes to the canvas beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The filter reports the parent's resizes, which place() needs to keep the panel at the right
    // edge.
    if (parent)
        parent->installEventFilter(this);
    if (flags_.enabled)
        start();
    place();
}

// stop() removes the listener that captures this object. It is skipped when disabled because it
// would also switch off the probe, which is one instance for the whole process.
RenderProbeOverlay::~RenderProbeOverlay()
{
    if (flags_.enabled)
        stop();
}

void RenderProbeOverlay::setFlags(Flags flags)
{
    const Flags old = flags_;
    flags_ = flags;
    // Only the change from false to true counts as a new commit. It ends any hold left from the
    // commit before and lets the next sample start a new one.
    if (!old.justCommitted && flags.justCommitted) {
        holdArmed_ = false;
        holdUntil_.reset();
    }
    if (old.enabled != flags.enabled) {
        if (flags.enabled)
            start();
        else
            stop();
        place();
        update();
    }
}

// The baseline, the sample time and the frame sums all restart here, so the first figures cover
// only the time since enabling. The listener id guards against registering twice.
void RenderProbeOverlay::start()
{
    RenderDebugProbe::instance().setEnabled(true);
    baseline_ = snapshots_();
    lastSampleAt_ = clock_.nowMicrosSinceEpoch();
    resetFrames();
    if (!listener_)
        listener_ = timings_.addListener([this](const std::vector<FrameTiming>& frames) { onFrames(frames); });
    scheduleSample();
}

// An id of 0 means no listener is registered. The figures in Shown are left alone, so they are
// what the panel shows if it is enabled again, until the next sample replaces them.
void RenderProbeOverlay::stop()
{
    timer_.reset();
    if (listener_) {
        timings_.removeListener(listener_);
        listener_ = 0;
    }
    // Also resets the probe's counters.
    RenderDebugProbe::instance().setEnabled(false);
}

// Each shot books the next one before it samples, so the early returns in sample() do not end the
// series.
void RenderProbeOverlay::scheduleSample()
{
    timer_ = scheduler_.schedule(kSampleMillis, [this] {
        scheduleSample();
        sample();
    });
}

bool RenderProbeOverlay::sampling() const { return timer_ && timer_->isActive(); }

// The baseline is taken again from the new source, as a difference between the counters of two
// sources would give meaningless rates.
void RenderProbeOverlay::setSnapshotSource(std::function<RenderProbeSnapshot()> source)
{
    snapshots_ = std::move(source);
    baseline_ = snapshots_();
}

// With neither probe flag set, measuring is always on. With one set, it needs that flag's
// condition, and with both, either condition is enough: probeWhilePanning alone gives false as
// soon as the viewport is at rest.
bool RenderProbeOverlay::gateHolds() const
{
    const bool pan = flags_.probeWhilePanning && flags_.viewportInteracting;
    const bool commit = flags_.probeOnCommit && flags_.justCommitted;
    const bool ungated = !flags_.probeWhilePanning && !flags_.probeOnCommit;
    return pan || commit || ungated;
}

void RenderProbeOverlay::resetFrames()
{
    frames_ = spanMicros_ = buildMicros_ = rasterMicros_ = over16_ = over33_ = 0;
}

void RenderProbeOverlay::onFrames(const std::vector<FrameTiming>& frames)
{
    if (!flags_.enabled || !gateHolds())
        return;
    for (const FrameTiming& frame : frames) {
        // The span runs from vsync to the end of raster, so it includes waiting between the stages
        // and can be longer than build and raster together.
        const std::int64_t span = frame.rasterFinish - frame.vsyncStart;
        // Spans of zero or less are left out entirely, which keeps the frame count and the three
        // time sums about the same frames.
        if (span < 1)
            continue;
        ++frames_;
        spanMicros_ += span;
        buildMicros_ += frame.buildFinish - frame.buildStart;
        rasterMicros_ += frame.rasterFinish - frame.rasterStart;
        // The comparisons add 0 or 1: a span of 20,000 raises only the first count, one of 40,000
        // raises both.
        over16_ += span > kOver16Micros;
        over33_ += span > kOver33Micros;
    }
}

void RenderProbeOverlay::sample()
{
    if (!flags_.enabled)
        return;
    const std::int64_t now = clock_.nowMicrosSinceEpoch();
    // If the clock has not advanced there is nothing to divide by. The baseline stays as it is, so
    // the next sample simply covers a longer stretch.
    const std::int64_t elapsed = now - lastSampleAt_;
    if (elapsed <= 0)
        return;
    // A hold freezes the commit's figures on the panel until its time is up, but panning overrides
    // it.
    const bool held = holdUntil_ && now < *holdUntil_ && !flags_.viewportInteracting;
    if (held || !gateHolds()) {
        // Skipped time is thrown away by moving the baseline along. Otherwise the first sample
        // after a hold or a closed gate would mix in everything counted meanwhile.
        baseline_ = snapshots_();
        lastSampleAt_ = now;
        resetFrames();
        return;
    }
    const double seconds = static_cast<double>(elapsed) / 1'000'000.0;
    const RenderProbeSnapshot s = snapshots_();
    const RenderProbeSnapshot& b = baseline_;
    // Here now and then are counter values, not times; the parameter hides the outer now. A
    // counter going from 120 to 180 in half a second gives 120 per second.
    const auto rate = [seconds](double now, double then) { return (now - then) / seconds; };
    Shown& v = *shown_;
    // The rate is taken over the frames' summed spans, not the elapsed time, so idle time does not
    // lower it: 30 frames of 20 ms give 50 fps even if the rest of the second was quiet. Without
    // frames the last fps, build and raster figures stay, while the two jank shares below drop to
    // 0.
    if (frames_ > 0 && spanMicros_ > 0)
        v.fps = static_cast<double>(frames_) / (static_cast<double>(spanMicros_) / 1'000'000.0);
    if (frames_ > 0) {
        v.buildMs = static_cast<double>(buildMicros_) / static_cast<double>(frames_) / 1000.0;
        v.rasterMs = static_cast<double>(rasterMicros_) / static_cast<double>(frames_) / 1000.0;
    }
    v.over16 = frames_ > 0 ? static_cast<double>(over16_) * 100.0 / static_cast<double>(frames_) : 0.0;
    v.over33 = frames_ > 0 ? static_cast<double>(over33_) * 100.0 / static_cast<double>(frames_) : 0.0;
    v.paints = rate(s.paints, b.paints);
    v.staticPaints = rate(s.staticPaints, b.staticPaints);
    v.dynamicPaints = rate(s.dynamicPaints, b.dynamicPaints);
    v.saveLayers = rate(s.saveLayers, b.saveLayers);
    v.segmentsDrawn = rate(s.segmentsDrawn, b.segmentsDrawn);
    v.segmentsCulled = rate(s.segmentsCulled, b.segmentsCulled);
    v.stationsDrawn = rate(s.stationsDrawn, b.stationsDrawn);
    v.stationsCulled = rate(s.stationsCulled, b.stationsCulled);
    // These are averages over all frames the probe has counted, not just this interval's: 6,000
    // microseconds over 4 frames show as 1.5 ms. They are worked out again only when the count has
    // grown.
    if (s.frames > v.v2Frames && s.frames > 0) {
        const double frames = static_cast<double>(s.frames);
        v.v2Build = static_cast<double>(s.frameBuildMicros) / frames / 1000.0;
        v.v2Raster = static_cast<double>(s.frameRasterMicros) / frames / 1000.0;
        v.v2Composite = static_cast<double>(s.frameCompositeMicros) / frames / 1000.0;
    }
    v.v2Frames = s.frames;
    v.tilesVisible = s.tilesVisited;
    v.tilesTotal = s.tileCount;
    v.occluderPaused = s.tileOccluderPaused;
    v.cacheHits = rate(s.cacheHits, b.cacheHits);
    v.cacheMisses = rate(s.cacheMisses, b.cacheMisses);
    // Tiles drawn from an image are shown as cache hits, those drawn from a picture as misses.
    v.tileCacheHits = rate(s.tileImageDraws, b.tileImageDraws);
    v.tileCacheMisses = rate(s.tilePictureDraws, b.tilePictureDraws);
    v.tileDraws = rate(s.compositeDraws, b.compositeDraws);
    v.tileUnderlays = rate(s.compositeUnderlays, b.compositeUnderlays);
    v.tileLines = rate(s.compositeLines, b.compositeLines);
    v.tileStationTop = rate(s.compositeOther, b.compositeOther);
    // The probe counts no selection-top tiles of their own.
    v.tileSelectionTop = 0.0;
    v.tileClipRects = rate(s.tileClipRects, b.tileClipRects);
    // Microseconds per second become milliseconds per second: 5,000 counted over two seconds show
    // as 2.5.
    v.tileHitDrawMs = rate(s.tileHitDrawMicros, b.tileHitDrawMicros) / 1000.0;
    // The division by a million treats the counter as plain pixels, whatever its name says.
    v.compositeMegapixels = rate(s.compositeMegapixels, b.compositeMegapixels) / 1'000'000.0;
    v.staticHits = rate(s.staticCompositeHits, b.staticCompositeHits);
    v.staticMisses = rate(s.staticCompositeMisses, b.staticCompositeMisses);
    v.staticReason = s.staticCompositeReason;
    v.saveLayerTotal = s.saveLayers;
    v.linesLayers = s.linesSaveLayers;
    v.stationsLayers = s.stationsSaveLayers;
    v.highlightsLayers = s.highlightsSaveLayers;
    v.backgroundLayers = s.backgroundSaveLayers;
    v.sceneLines = s.lastSegmentCount;
    v.sceneStations = s.lastStationCount;
    // A failed reading keeps the last figure on the panel.
    if (const std::optional<std::int64_t> bytes = memory_.residentBytes())
        v.rssMb = static_cast<double>(*bytes) / kBytesPerMb;
    // Only the first sample after a commit starts the hold. holdArmed_ then stays set until
    // setFlags sees another commit, so a justCommitted flag that remains true cannot extend it.
    // The end time is in microseconds, like the clock.
    if (flags_.probeOnCommit && flags_.justCommitted && !holdArmed_) {
        holdArmed_ = true;
        holdUntil_ = now + kHoldMillis * 1000;
    }
    // This has to follow all the rates, because b refers to baseline_ and would change with it.
    // Reusing s and now instead of reading them again keeps anything counted during this function
    // for the next interval.
    baseline_ = s;
    lastSampleAt_ = now;
    resetFrames();
    // New figures can change the widest line, so the panel is sized again before it is repainted.
    place();
    update();
}

QStringList RenderProbeOverlay::lines() const
{
    const Shown& v = *shown_;
    const QString sep = QStringLiteral(" / ");
    return {
        QStringLiteral("rss: ") + (v.rssMb ? fixed(*v.rssMb, 1) + QStringLiteral(" MB") : QStringLiteral("n/a")),
        QStringLiteral("fps: ") + fixed(v.fps, 1),
        QStringLiteral("build/raster: ") + fixed(v.buildMs, 2) + sep + fixed(v.rasterMs, 2) + QStringLiteral(" ms"),
        QStringLiteral("jank>16/33ms: ") + fixed(v.over16, 0) + QStringLiteral("% / ") + fixed(v.over33, 0) +
            QStringLiteral("%"),
        QStringLiteral("paint/s: ") + fixed(v.paints, 1) + QStringLiteral(" (s:") + fixed(v.staticPaints, 1) +
            QStringLiteral(" d:") + fixed(v.dynamicPaints, 1) + QStringLiteral(")"),
        QStringLiteral("saveLayer/s: ") + fixed(v.saveLayers, 1),
        QStringLiteral("seg draw/cull s: ") + fixed(v.segmentsDrawn, 1) + sep + fixed(v.segmentsCulled, 1),
        QStringLiteral("station draw/cull s: ") + fixed(v.stationsDrawn, 1) + sep + fixed(v.stationsCulled, 1),
        QStringLiteral("v2 ms/f (u/l/t): ") + fixed(v.v2Build, 2) + sep + fixed(v.v2Raster, 2) + sep +
            fixed(v.v2Composite, 2),
        QStringLiteral("tile vis/total: ") + whole(v.tilesVisible) + sep +
            (v.tilesTotal < 0 ? QStringLiteral("inf") : whole(v.tilesTotal)) + QStringLiteral(" (paused:") +
            (v.occluderPaused ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(")"),
        QStringLiteral("cache hit/miss s: ") + fixed(v.cacheHits, 1) + sep + fixed(v.cacheMisses, 1),
        QStringLiteral("tile cache hit/miss s: ") + fixed(v.tileCacheHits, 1) + sep + fixed(v.tileCacheMisses, 1),
        QStringLiteral("tile drawPic s: ") + fixed(v.tileDraws, 1) + QStringLiteral(" (u:") + fixed(v.tileUnderlays, 1) +
            QStringLiteral(" l:") + fixed(v.tileLines, 1) + QStringLiteral(" st:") + fixed(v.tileStationTop, 1) +
            QStringLiteral(" sel:") + fixed(v.tileSelectionTop, 1) + QStringLiteral(")"),
        QStringLiteral("tile clipRect s: ") + fixed(v.tileClipRects, 1),
        QStringLiteral("tile hitDraw ms/s: ") + fixed(v.tileHitDrawMs, 2),
        QStringLiteral("tile comp MPx/s: ") + fixed(v.compositeMegapixels, 2),
        QStringLiteral("static comp hit/miss s: ") + fixed(v.staticHits, 1) + sep + fixed(v.staticMisses, 1),
        QStringLiteral("static comp reason: ") + QString::fromStdString(v.staticReason),
        QStringLiteral("saveLayer total: ") + whole(v.saveLayerTotal) + QStringLiteral(" (l:") + whole(v.linesLayers) +
            QStringLiteral(" st:") + whole(v.stationsLayers) + QStringLiteral(" h:") + whole(v.highlightsLayers) +
            QStringLiteral(" bg:") + whole(v.backgroundLayers) + QStringLiteral(")"),
        QStringLiteral("scene: lines=") + whole(v.sceneLines) + QStringLiteral(" stations=") + whole(v.sceneStations),
    };
}

// Widest line by number of lines, plus padding on both sides: 20 lines of 14 px make a height of
// 280 + 16 = 296. The empty size when disabled lets place() shrink the panel to nothing.
QSize RenderProbeOverlay::sizeHint() const
{
    if (!flags_.enabled)
        return {0, 0};
    const QFontMetrics metrics(panelFont());
    int width = 0;
    const QStringList texts = lines();
    for (const QString& line : texts)
        width = std::max(width, metrics.horizontalAdvance(line));
    return {width + 2 * kPadX, metrics.height() * static_cast<int>(texts.size()) + 2 * kPadY};
}

// Keeps the right edge kRight away from the parent's, so a wider text grows to the left. Without a
// parent the sum works out to x = 0.
void RenderProbeOverlay::place()
{
    const QSize size = sizeHint();
    const int parentWidth = parentWidget() ? parentWidget()->width() : size.width() + kRight;
    setGeometry(parentWidth - kRight - size.width(), kTop, size.width(), size.height());
}

// Qt has already given the parent its new width when this event arrives. The event is only
// observed and still reaches the parent.
bool RenderProbeOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

// A new parent needs the filter too. A former parent may still report its resizes here, but
// eventFilter ignores them because it compares with the current parent.
bool RenderProbeOverlay::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange) {
        if (parentWidget())
            parentWidget()->installEventFilter(this);
        place();
    }
    return QWidget::event(event);
}

// Font, padding and line height must match those in sizeHint, or the last lines would be cut off.
void RenderProbeOverlay::paintEvent(QPaintEvent*)
{
    if (!flags_.enabled)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(kPanelColour));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setFont(panelFont());
    painter.setPen(Qt::white);
    const QFontMetrics metrics(painter.font());
    int y = kPadY;
    for (const QString& line : lines()) {
        painter.drawText(QRect(kPadX, y, width() - 2 * kPadX, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
}

} // namespace vel
