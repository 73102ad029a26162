#pragma once

// The headers' performance read-out: canvas frames a second and the mean time between them, the
// process's resident memory and the saveLayers of the last period, sampled from the render probe every
// 250 ms. A period without a canvas frame keeps the last figures; the saveLayer text's tooltip gives the
// probe's totals by pass.

#include "platform/clock.h"
#include "platform/process_memory.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace vel {

class TextLabel;

class HeaderPerfMetrics : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kSampleMillis = 250;

    // Enables the render probe and starts sampling on the scheduler.
    explicit HeaderPerfMetrics(Scheduler& scheduler = qtScheduler(),
                               const ProcessMemory& memory = ProcessMemory::current(), int fontWeight = 400,
                               QWidget* parent = nullptr);
    ~HeaderPerfMetrics() override;

    // One sample, as the timer takes it.
    void sample();

    QString frameText() const;
    QString memoryText() const;
    QString saveLayerText() const;
    QString saveLayerTooltip() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;

private:
    void scheduleSample();
    void showTexts();
    TextLabel* monoLabel(bool inverted) const;

    Scheduler& scheduler_;
    const ProcessMemory& memory_;
    int fontWeight_;
    std::unique_ptr<TimerHandle> timer_;
    TextLabel* frame_;
    TextLabel* memoryLabel_;
    QWidget* saveLayers_;
    QWidget* dividers_[2];
    QPointer<TextLabel> tooltipText_;

    std::int64_t lastTicks_ = 0;
    std::int64_t lastIntervalMicros_ = 0;
    std::int64_t lastIntervalCount_ = 0;
    std::int64_t lastSaveLayerTotal_ = 0;
    bool hasPrevious_ = false;
    double fps_ = 0.0;
    double frameMs_ = 0.0;
    std::optional<std::int64_t> memoryMb_;
    std::int64_t saveLayerTotal_ = 0;
    std::int64_t saveLayersPerSample_ = 0;
    std::int64_t linesSaveLayers_ = 0;
    std::int64_t stationsSaveLayers_ = 0;
    std::int64_t highlightsSaveLayers_ = 0;
    std::int64_t backgroundSaveLayers_ = 0;
};

} // namespace vel
