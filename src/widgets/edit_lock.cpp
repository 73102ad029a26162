/*
 * Keeps a panel's enabled state and opacity in step with the command engine's edit lock, through a
 * follower object that the panel owns and deletes.
 */
#include "widgets/edit_lock.h"

#include "history/command_engine.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vel {

namespace {

constexpr double kLockedOpacity = 0.5;

// Holds the subscriptions for as long as the panel lives.
class EditLockFollower : public QObject {
public:
    EditLockFollower(QWidget& panel, CommandEngine& engine) : QObject(&panel)
    {
        QPointer<QWidget> target(&panel);
        closing_ = engine.beforeEditLock().addListener([target] {
            QWidget* focused = QApplication::focusWidget();
            if (target && focused && target->isAncestorOf(focused))
                focused->clearFocus();
        });
        changes_ = engine.editLockChanges().addListener([target, &engine] {
            if (target)
                apply(*target, engine.acceptsEdits());
        });
        // Listeners hear only of later changes, so a panel made while the lock is already on gets
        // its state here.
        apply(panel, engine.acceptsEdits());
    }

    // The kit's controls draw no disabled look of their own: the panel is faded as a whole.
    static void apply(QWidget& panel, bool editable)
    {
        panel.setEnabled(editable);
        // An effect already in place is left alone: a second lock notice adds no second fade, and
        // a panel with another effect is disabled without fading.
        if (!editable && !panel.graphicsEffect()) {
            auto* fade = new QGraphicsOpacityEffect(&panel);
            fade->setOpacity(kLockedOpacity);
            panel.setGraphicsEffect(fade);
        } else if (editable && qobject_cast<QGraphicsOpacityEffect*>(panel.graphicsEffect())) {
            // Passing null makes Qt delete the installed effect; the cast spares effects of other
            // kinds.
            panel.setGraphicsEffect(nullptr);
        }
    }

private:
    Subscription closing_;
    Subscription changes_;
};

} // namespace

void disableWhileEditsLocked(QWidget& panel, CommandEngine& engine) { new EditLockFollower(panel, engine); }

} // namespace vel
