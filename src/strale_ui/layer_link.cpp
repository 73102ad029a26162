/*
 * Ties a follower widget to a target that may sit elsewhere in the widget tree. LayerLink filters
 * the events of the target and its ancestors and emits changed(); LayerFollower answers by asking
 * the link for the target's box in its own parent's coordinates, then moves, shows or hides the
 * follower. No position is cached: each reposition() measures afresh, so a repeated signal does no
 * harm.
 */
#include "strale_ui/layer_link.h"

#include <QEvent>

#include <cmath>

namespace vel {

namespace {

bool isGeometryOrVisibilityEvent(QEvent::Type type)
{
    switch (type) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::ParentChange:
        return true;
    default:
        return false;
    }
}

} // namespace

LayerLink::LayerLink(QObject* parent) : QObject(parent) {}

void LayerLink::setTarget(QWidget* target)
{
    if (target_ == target)
        return;
    // Without this, the old target's later destruction would clear the new target.
    if (target_)
        disconnect(target_, nullptr, this, nullptr);
    target_ = target;
    if (target)
        // A widget says it is destroyed while a QPointer to it still holds it.
        connect(target, &QObject::destroyed, this, [this] {
            target_ = nullptr;
            watchChain();
            emit changed();
        });
    watchChain();
    emit changed();
}

void LayerLink::watchChain()
{
    // The old filters come off first, since a reparented target may have left some of these
    // ancestors. Entries already destroyed read as null and are skipped.
    for (const auto& w : chain_)
        if (w)
            w->removeEventFilter(this);
    chain_.clear();
    for (QWidget* w = target_; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        chain_.emplace_back(w);
        if (w->isWindow())
            break;
    }
}

bool LayerLink::isTargetShown() const
{
    // isVisibleTo() leaves out whether the window itself is shown, so that is asked separately.
    return target_ && target_->isVisibleTo(target_->window()) && target_->window()->isVisible();
}

std::optional<QRect> LayerLink::targetRectIn(const QWidget* space) const
{
    if (!isTargetShown() || !space)
        return std::nullopt;
    QPoint topLeft;
    // Within one window the mapping goes through window coordinates; two windows share only the
    // global ones.
    if (space->window() == target_->window())
        topLeft = space->mapFrom(space->window(), target_->mapTo(target_->window(), QPoint()));
    else
        topLeft = space->mapFromGlobal(target_->mapToGlobal(QPoint()));
    return QRect(topLeft, target_->size());
}

bool LayerLink::eventFilter(QObject* watched, QEvent* event)
{
    if (isGeometryOrVisibilityEvent(event->type())) {
        if (event->type() == QEvent::ParentChange)
            watchChain();
        emit changed();
    }
    return QObject::eventFilter(watched, event);
}

LayerFollower::LayerFollower(LayerLink* link, QWidget* follower, Alignment targetAnchor, Alignment followerAnchor,
                             QPointF offset)
    : QObject(follower), link_(link), follower_(follower), space_(follower->parentWidget()),
      targetAnchor_(targetAnchor), followerAnchor_(followerAnchor), offset_(offset)
{
    connect(link, &LayerLink::changed, this, &LayerFollower::reposition);
    follower->installEventFilter(this);
    if (space_)
        space_->installEventFilter(this);
    reposition();
}

void LayerFollower::setPlacement(Alignment targetAnchor, Alignment followerAnchor, QPointF offset)
{
    targetAnchor_ = targetAnchor;
    followerAnchor_ = followerAnchor;
    offset_ = offset;
    reposition();
}

void LayerFollower::reposition()
{
    // A destroyed link, a hidden target and a follower without a parent all end here as no box.
    const auto rect = link_ ? link_->targetRectIn(follower_->parentWidget()) : std::nullopt;
    if (!rect) {
        follower_->hide();
        return;
    }
    // Top-left = target point - follower point + offset: (100, 40) - (30, 0) + (0, 4) puts the
    // follower at (70, 44).
    const QPointF anchor = targetAnchor_.withinRect(QRectF(*rect)) - followerAnchor_.alongSize(follower_->size()) + offset_;
    follower_->move(static_cast<int>(std::round(anchor.x())), static_cast<int>(std::round(anchor.y())));
    if (follower_->isHidden())
        follower_->show();
}

bool LayerFollower::eventFilter(QObject* watched, QEvent* event)
{
    // A resize shifts the anchor points. The follower's own Move is passed over, so reposition()
    // does not set itself off again by moving it.
    if (event->type() == QEvent::Resize)
        reposition();
    else if (watched == follower_ && event->type() == QEvent::ParentChange) {
        if (space_)
            space_->removeEventFilter(this);
        space_ = follower_->parentWidget();
        if (space_)
            space_->installEventFilter(this);
        reposition();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vel
