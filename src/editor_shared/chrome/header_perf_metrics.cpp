/*
 * Turns the render probe's running totals into per-period figures and shows them as three texts
 * separated by dividers. A timer calls sample(), which subtracts the totals stored by the previous
 * call, stores the new ones and has showTexts() rewrite the labels. The constructor takes its
 * starting totals from the probe, so frames drawn before the widget existed don't count in its
 * first rate. The scheduler and the memory source are held by reference and must outlive the
 * widget.
 */
#include "editor_shared/chrome/header_perf_metrics.h"

#include "json/format_double.h"
#include "rendering/debug/render_probe.h"
#include "strale_ui/misc.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vel {
namespace {

constexpr double kTextSize = 12.0;
constexpr int kDividerMargin = 8;
constexpr int kDividerHeight = 12;
constexpr std::int64_t kMaxSaveLayersPerSample = std::int64_t(1) << 30;
constexpr double kBytesPerMb = 1024.0 * 1024.0;

// Right-aligned in a field of the width, as the read-out's columns are.
QString padded(const std::string& text, int width)
{
    // Pads but never cuts: "7" in a width of 3 gets two leading spaces, while a four-digit number
    // stays whole and makes the text longer.
    return QString::fromStdString(text).rightJustified(width, QLatin1Char(' '));
}

QString padded(std::int64_t value, int width) { return padded(std::to_string(value), width); }

} // namespace

HeaderPerfMetrics::HeaderPerfMetrics(Scheduler& scheduler, const ProcessMemory& memory, int fontWeight, QWidget* parent)
    : KitWidget(parent), scheduler_(scheduler), memory_(memory), fontWeight_(fontWeight)
{
    frame_ = monoLabel(false);
    memoryLabel_ = monoLabel(false);
    TextLabel* saveLayers = monoLabel(false);
    frame_->setParent(this);
    memoryLabel_->setParent(this);
    // The builder stores the label it creates in tooltipText_, so that later samples can update a
    // tooltip that is on show. The pointer is a QPointer and turns null when the label is
    // destroyed, so it needs no clearing by hand.
    saveLayers_ = new Tooltip(saveLayers, [this]() -> QWidget* {
        TextLabel* text = monoLabel(true);
        text->setText(saveLayerTooltip());
        tooltipText_ = text;
        return new TooltipContainer(text, EdgeInsets{10, 8, 10, 8});
    }, Alignment::bottomCenter(), Alignment::topCenter(), this);
    for (QWidget*& divider : dividers_)
        divider = new VerticalDivider(this);

    // The saveLayer total isn't stored here; hasPrevious_ stays false instead, and the first
    // sample therefore reports 0 saveLayers.
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    probe.setEnabled(true);
    const RenderProbeSnapshot snapshot = probe.snapshot();
    lastTicks_ = snapshot.canvasFpsTicks;
    lastIntervalMicros_ = snapshot.tickIntervalMicros;
    lastIntervalCount_ = snapshot.tickIntervals;
    showTexts();
    scheduleSample();
}

HeaderPerfMetrics::~HeaderPerfMetrics() = default;

// The label is returned without a parent, so the caller must hand it to an owner. Inverted labels
// take their colour from the theme found at the place they are shown, and leave it unset if there
// is none.
TextLabel* HeaderPerfMetrics::monoLabel(bool inverted) const
{
    auto* label = new TextLabel;
    TextStyle style;
    style.size = kTextSize;
    style.weight = fontWeight_;
    if (inverted) {
        style.height = 1.2;
        // On the tooltip's dark box: the page's background colour.
        setInheritedTextStyle(label, TextStyleSource([](const QWidget& scope) {
            TextStyle colour;
            if (const ThemeData* theme = StraleTheme::maybeOf(&scope))
                colour.colour = theme->colourScheme()[ColourRole::background];
            return colour;
        }));
    } else {
        label->addExtension(TextExtension::muted);
    }
    label->setStyle(monoStyle(style));
    return label;
}

void HeaderPerfMetrics::scheduleSample()
{
    // The next run is booked before sampling, so the time a sample takes doesn't add to the wait.
    // This replaces timer_ while its own callback is running, so the scheduler must allow a handle
    // to be released at that point.
    timer_ = scheduler_.schedule(kSampleMillis, [this] {
        scheduleSample();
        sample();
    });
}

void HeaderPerfMetrics::sample()
{
    RenderDebugProbe& probe = RenderDebugProbe::instance();
    probe.setEnabled(true);
    const RenderProbeSnapshot s = probe.snapshot();
    // A failed reading leaves the last figure in place. 157286400 bytes, for example, give 150 MB.
    if (const std::optional<std::int64_t> bytes = memory_.residentBytes())
        memoryMb_ = std::llround(static_cast<double>(*bytes) / kBytesPerMb);

    // Rates over the nominal period; a period without frames keeps the figures it had.
    const std::int64_t ticks = s.canvasFpsTicks - lastTicks_;
    // 15 ticks in a 250 ms period give 15 / 0.25 = 60 fps. After a probe reset the difference can
    // be negative; it then fails this test and the old rate stays.
    if (ticks >= 1)
        fps_ = static_cast<double>(ticks) / (static_cast<double>(kSampleMillis) / 1000.0);
    const std::int64_t intervals = s.tickIntervals - lastIntervalCount_;
    // Microseconds per interval, then milliseconds: 250000 µs over 15 intervals is about 16.7 ms.
    // The test also prevents a division by zero.
    if (intervals >= 1)
        frameMs_ = static_cast<double>(s.tickIntervalMicros - lastIntervalMicros_) / static_cast<double>(intervals) / 1000.0;
    // A probe reset between samples gives a smaller total: 0, not a negative count.
    saveLayersPerSample_ = hasPrevious_ ? std::clamp(s.saveLayers - lastSaveLayerTotal_, std::int64_t(0), kMaxSaveLayersPerSample) : 0;
    // Must follow the subtraction above, which needs the previous flag and total.
    hasPrevious_ = true;
    lastSaveLayerTotal_ = s.saveLayers;

    // Stored even when a period had no frames or the probe was reset, so the next difference
    // always starts from this sample.
    lastTicks_ = s.canvasFpsTicks;
    lastIntervalMicros_ = s.tickIntervalMicros;
    lastIntervalCount_ = s.tickIntervals;
    saveLayerTotal_ = s.saveLayers;
    linesSaveLayers_ = s.linesSaveLayers;
    stationsSaveLayers_ = s.stationsSaveLayers;
    highlightsSaveLayers_ = s.highlightsSaveLayers;
    backgroundSaveLayers_ = s.backgroundSaveLayers;
    showTexts();
}

QString HeaderPerfMetrics::frameText() const
{
    return padded(json::formatFixed(fps_, 1), 5) + QStringLiteral(" fps • ") + padded(json::formatFixed(frameMs_, 1), 5) +
           QStringLiteral(" ms");
}

QString HeaderPerfMetrics::memoryText() const
{
    // Shows "--" until a memory reading has succeeded, padded to the same four columns as a
    // number.
    return QStringLiteral("Mem: ") + (memoryMb_ ? padded(*memoryMb_, 4) : padded(std::string("--"), 4)) +
           QStringLiteral(" MB");
}

QString HeaderPerfMetrics::saveLayerText() const { return QStringLiteral("Sl: ") + padded(saveLayersPerSample_, 3); }

QString HeaderPerfMetrics::saveLayerTooltip() const
{
    return QStringLiteral("saveLayer total: ") + QString::number(saveLayerTotal_) + QStringLiteral(" (l:") +
           padded(linesSaveLayers_, 4) + QStringLiteral(" st:") + padded(stationsSaveLayers_, 4) + QStringLiteral(" h:") +
           padded(highlightsSaveLayers_, 4) + QStringLiteral(" bg:") + padded(backgroundSaveLayers_, 4) +
           QStringLiteral(")");
}

void HeaderPerfMetrics::showTexts()
{
    frame_->setText(frameText());
    memoryLabel_->setText(memoryText());
    // Both casts are unchecked: they rely on the constructor having made saveLayers_ a Tooltip
    // around a TextLabel. Changing either type there means changing this line.
    static_cast<TextLabel*>(static_cast<Tooltip*>(saveLayers_)->child())->setText(saveLayerText());
    if (tooltipText_)
        tooltipText_->setText(saveLayerTooltip());
}

QSize HeaderPerfMetrics::sizeHint() const
{
    // Each of the two dividers takes 8 + 1 + 8 pixels, so 34 are added to the widths of the texts.
    // relayout() advances by the same amounts; change both together or the last text won't fit.
    int width = 2 * (2 * kDividerMargin + 1);
    int height = kDividerHeight;
    for (const QWidget* part : {static_cast<const QWidget*>(frame_), static_cast<const QWidget*>(memoryLabel_),
                                static_cast<const QWidget*>(saveLayers_)}) {
        const QSize hint = part->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
    }
    return {width, height};
}

// Works from left to right with x as the running edge. A first text 100 pixels wide puts the
// divider at 108 and the second text at 117.
void HeaderPerfMetrics::relayout()
{
    int x = 0;
    const int h = height();
    const auto place = [&](QWidget* part) {
        const QSize hint = part->sizeHint();
        part->setGeometry(x, (h - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width();
    };
    const auto divider = [&](QWidget* line) {
        x += kDividerMargin;
        line->setGeometry(x, (h - kDividerHeight) / 2, 1, kDividerHeight);
        x += 1 + kDividerMargin;
    };
    place(frame_);
    divider(dividers_[0]);
    place(memoryLabel_);
    divider(dividers_[1]);
    place(saveLayers_);
}

} // namespace vel
