/*
 * Shows a menu at a point in the root overlay and closes it again. The show call maps the point
 * into overlay coordinates, then gives a full-size barrier widget a close function to share with
 * its menu. That function and the show call work on one shared state, which outlives the call and
 * lets the closing work run once. Placement is a pure calculation from overlay size, preferred
 * size and point, repeated on each layout change.
 */
#include "strale_ui/context_menu.h"

#include "core/debug_log.h"
#include "strale_ui/root_overlay.h"

#include <QMouseEvent>

#include <algorithm>
#include <memory>

namespace vel {

namespace {

constexpr int kMargin = 8;
constexpr int kMinWidth = 192;

// Covers the overlay, swallows every press and closes the menu on a primary click; lays the menu out
// at the pointer whenever its size or the overlay's changes.
class ContextMenuBarrier : public QWidget {
public:
    ContextMenuBarrier(QPoint position, std::vector<MenuItem> items, std::function<void()> close)
        : position_(position), close_(std::move(close))
    {
        MenuGroup::Options options;
        options.onDismiss = [this] { close_(); };
        menu_ = new MenuGroup(std::move(items), options, this);
        menu_->installEventFilter(this);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool event(QEvent* event) override
    {
        // Qt posts LayoutRequest to the parent when a child's size hint changes, so the menu's
        // changes can arrive here as well as through the filter.
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Polish)
            place();
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == menu_ && event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Closing needs a left press and release both received here, so a release left over from
        // the click that opened the menu does nothing.
        pressed_ = event->button() == Qt::LeftButton;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (pressed_ && event->button() == Qt::LeftButton) {
            pressed_ = false;
            close_();
        }
    }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }

private:
    void place()
    {
        if (!menu_)
            return;
        menu_->setMaxHeight(std::nullopt);
        const QRect box = contextMenuRect(size(), menu_->sizeHint(), position_);
        menu_->setGeometry(box);
    }

    QPoint position_;
    std::function<void()> close_;
    MenuGroup* menu_ = nullptr;
    bool pressed_ = false;
};

} // namespace

QRect contextMenuRect(QSize overlay, QSize preferred, QPoint position)
{
    const int W = overlay.width();
    const int H = overlay.height();
    const int maxWidth = std::max(0, W - 2 * kMargin);
    const int maxHeight = std::max(0, H - 2 * kMargin);
    // Capping the minimum keeps the clamp bounds ordered: an overlay 150 wide gives 134 for both.
    const int minWidth = std::min(kMinWidth, maxWidth);
    const int w = std::clamp(preferred.width(), minWidth, maxWidth);
    const int h = std::clamp(preferred.height(), 0, maxHeight);
    const int x = position.x();
    const int y = position.y();
    int left = x + kMargin;
    // Flips left only if the right side overflows and the left fits: W 800, x 700, w 192 gives 900
    // > 792 and 500 >= 8, so left is 500.
    if (x + kMargin + w > W - kMargin && x - kMargin - w >= kMargin)
        left = x - kMargin - w;
    int top = y;
    if (y + h > H - kMargin && y - h >= kMargin)
        top = y - h;
    // Applies when neither side fits; the inner max stops the upper bound falling below kMargin,
    // which std::clamp forbids.
    left = std::clamp(left, kMargin, std::max(kMargin, W - kMargin - w));
    top = std::clamp(top, kMargin, std::max(kMargin, H - kMargin - h));
    return {left, top, w, h};
}

QWidget* showContextMenu(QWidget* context, QPoint globalPosition, std::vector<MenuItem> items,
                         std::function<void()> onClose)
{
    RootOverlay* overlay = RootOverlay::of(context);
    if (!overlay) {
        debugLog("showContextMenu: no overlay above the context");
        return nullptr;
    }
    const QPoint local = overlay->mapFromGlobal(globalPosition);
    struct State {
        bool closed = false;
        // Becomes null if the overlay destroys the barrier first; a later close then skips the
        // widget but still calls onClose.
        QPointer<QWidget> barrier;
        std::function<void()> onClose;
    };
    auto state = std::make_shared<State>();
    state->onClose = std::move(onClose);
    const auto close = [state] {
        if (state->closed)
            return;
        // Set before onClose runs, so a close call made from inside it returns at once.
        state->closed = true;
        // Deleted later: the entry that closes the menu is still handling its tap.
        if (state->barrier) {
            state->barrier->hide();
            state->barrier->deleteLater();
        }
        if (state->onClose) {
            try {
                state->onClose();
            } catch (const std::exception& error) {
                debugLogError("showContextMenu onClose failed: ", error);
            }
        }
    };
    auto* barrier = new ContextMenuBarrier(local, std::move(items), close);
    state->barrier = barrier;
    overlay->insert(barrier, RootOverlay::EntrySize::fill);
    return barrier;
}

} // namespace vel
