#pragma once

#include "strale_ui/alignment.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>
#include <vector>

namespace vel {

// The target side of a tie between a widget anywhere in the window and a follower in the overlay. It
// watches the target and every ancestor of it for moves, resizes, showing and hiding, and tells its
// followers.
class LayerLink : public QObject {
    Q_OBJECT
public:
    explicit LayerLink(QObject* parent = nullptr);

    void setTarget(QWidget* target);
    QWidget* target() const { return target_; }
    // The target exists and is shown, as are its ancestors up to its window.
    bool isTargetShown() const;
    // The target's box in the coordinates of space; nothing while it is not shown.
    std::optional<QRect> targetRectIn(const QWidget* space) const;

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchChain();

    QPointer<QWidget> target_;
    std::vector<QPointer<QWidget>> chain_;
};

// Keeps a follower's followerAnchor point on its link target's targetAnchor point, moved by offset, and
// hides the follower while the target is not shown (or gone). It also follows resizes of the follower and
// of the follower's parent (the overlay). A child of the follower: it lives as long as the follower.
class LayerFollower : public QObject {
    Q_OBJECT
public:
    LayerFollower(LayerLink* link, QWidget* follower, Alignment targetAnchor, Alignment followerAnchor,
                  QPointF offset = {});

    void setPlacement(Alignment targetAnchor, Alignment followerAnchor, QPointF offset);
    void reposition();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<LayerLink> link_;
    QWidget* follower_;
    QPointer<QWidget> space_;
    Alignment targetAnchor_;
    Alignment followerAnchor_;
    QPointF offset_;
};

} // namespace vel
