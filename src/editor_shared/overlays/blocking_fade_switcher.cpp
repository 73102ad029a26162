/*
 * Keeps one child on show and at most one waiting, with a single controller whose value sets the
 * shown child's opacity. A new key parks its child and runs the controller backwards; when that
 * reports dismissed, the status listener moves the waiting child in through show() and runs the
 * controller forwards. Children handed in are owned here: a replaced one is deleted, whether it
 * was shown or still waiting.
 */
#include "editor_shared/overlays/blocking_fade_switcher.h"

#include "strale_ui/surface.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>

namespace vel {

BlockingFadeSwitcher::BlockingFadeSwitcher(const QString& key, QWidget* child, std::int64_t durationMillis,
                                           Clock& clock, Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), ctrl_(durationMillis, clock, scheduler)
{
    // Starts at the full value, so the first child appears without a fade-in.
    ctrl_.setValue(1.0);
    valueListener_ = ctrl_.addListener([this] { applyOpacity(); });
    statusListener_ = ctrl_.addStatusListener([this](AnimationStatus status) {
        if (status != AnimationStatus::dismissed || !pending_)
            return;
        // The waiting slot is emptied before show(), because from then on the child is the shown
        // one and must not be deleted as a waiting one.
        QWidget* next = pending_;
        const QString key = pendingKey_;
        pending_ = nullptr;
        pendingKey_.clear();
        show(key, next);
        ctrl_.forward();
    });
    show(key, child);
}

BlockingFadeSwitcher::~BlockingFadeSwitcher()
{
    valueListener_.reset();
    statusListener_.reset();
    delete pending_;
}

void BlockingFadeSwitcher::show(const QString& key, QWidget* child)
{
    // The same widget given again is kept; only a different one takes its place by deleting it.
    if (shown_ && shown_ != child)
        delete shown_;
    shownKey_ = key;
    shown_ = child;
    if (child)
        adoptChild(this, child);
    applyOpacity();
    updateGeometry();
    rebuild();
}

void BlockingFadeSwitcher::setChild(const QString& key, QWidget* child)
{
    if (key == shownKey_) {
        show(key, child);
        return;
    }
    if (pending_ && pending_ != child)
        delete pending_;
    pending_ = child;
    pendingKey_ = key;
    if (child) {
        child->setParent(this);
        child->hide();
    }
    // A fade-out already running goes on undisturbed, so a further key changes only what waits at
    // its end.
    if (ctrl_.status() != AnimationStatus::reverse)
        ctrl_.reverse();
}

double BlockingFadeSwitcher::opacity() const
{
    const double v = ctrl_.value();
    return ctrl_.status() == AnimationStatus::reverse ? curves::easeIn.transform(v) : curves::easeOut.transform(v);
}

void BlockingFadeSwitcher::applyOpacity()
{
    if (!shown_)
        return;
    // The effect is there only while the child fades: nested effects do not paint well.
    const double o = opacity();
    if (o >= 1.0) {
        if (shown_->graphicsEffect())
            shown_->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(shown_->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(shown_);
        shown_->setGraphicsEffect(effect);
    }
    effect->setOpacity(o);
}

QSize BlockingFadeSwitcher::sizeHint() const
{
    return shown_ ? shown_->sizeHint() : QSize(0, 0);
}

void BlockingFadeSwitcher::relayout()
{
    if (shown_)
        shown_->setGeometry(rect());
}

bool BlockingFadeSwitcher::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

} // namespace vel
