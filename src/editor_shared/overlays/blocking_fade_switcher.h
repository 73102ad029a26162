#pragma once

// Shows one keyed child and changes it with a full fade-out before the fade-in. A child with the shown
// key replaces it at once; a new key waits for the fade-out, and of several given during one fade-out
// only the latest is shown.

#include "platform/clock.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

namespace vel {

class BlockingFadeSwitcher : public KitWidget {
    Q_OBJECT
public:
    BlockingFadeSwitcher(const QString& key, QWidget* child, std::int64_t durationMillis, Clock& clock = systemClock(),
                         Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~BlockingFadeSwitcher() override;

    void setChild(const QString& key, QWidget* child);

    const QString& shownKey() const { return shownKey_; }
    QWidget* shown() const { return shown_; }
    const QString& pendingKey() const { return pendingKey_; }
    // The shown child's opacity now: eased out while fading in, eased in while fading out.
    double opacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    bool event(QEvent* event) override;

private:
    void show(const QString& key, QWidget* child);
    void applyOpacity();

    AnimationController ctrl_;
    Subscription valueListener_;
    Subscription statusListener_;
    QString shownKey_;
    QPointer<QWidget> shown_;
    QString pendingKey_;
    QPointer<QWidget> pending_;
};

} // namespace vel
