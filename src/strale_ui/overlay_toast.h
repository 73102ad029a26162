#pragma once

#include "core/change_notifier.h"
#include "platform/clock.h"
#include "provider/theme_data.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vel {

class RootOverlay;
class StraleTheme;
class ToastHostController;
struct AttachedToast;

// Makes a toast's content; the host owns what it returns.
using ToastBuilder = std::function<QWidget*(const AttachedToast& toast)>;

struct ToastData {
    ToastBuilder builder{};
    std::int64_t entryMillis = 500;
    std::chrono::milliseconds showDuration{5000};
    // The theme read where the toast was asked for; its content is drawn under it.
    std::shared_ptr<const ThemeData> capturedTheme{};
};

// One toast of an overlay's host.
struct AttachedToast {
    std::uint64_t key = 0;
    ToastData data;
    ToastHostController* controller = nullptr;
};

// The toasts of one overlay, in the order they were added.
class ToastHostController : public ChangeNotifier {
public:
    const std::vector<std::shared_ptr<AttachedToast>>& toasts() const { return toasts_; }
    std::shared_ptr<AttachedToast> add(ToastData data);
    // Notifies only when the toast was there.
    void remove(const AttachedToast* toast);

private:
    std::vector<std::shared_ptr<AttachedToast>> toasts_;
};

struct OverlayToastOptions {
    // The host's timers and animations run on these (made with the overlay's first toast).
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
};

// Shows a toast at the bottom right of the context's root overlay, closing itself after the duration.
std::shared_ptr<AttachedToast> showToast(QWidget* context, ToastBuilder builder, std::chrono::milliseconds showDuration,
                                         const OverlayToastOptions& options = {});

// The overlay's controller, made with its host on first use; the host entry is inserted once and stays.
ToastHostController* toastHostControllerOf(RootOverlay* overlay, const OverlayToastOptions& options = {});

// Draws an overlay's toasts stacked at its bottom right, 320 wide: the newest at the bottom at full size,
// each older one scaled by 0.9 about its bottom centre and lifted by 1.5 × g per step, the newest painted
// last. A card slides up over 500 ms; hovering stops its timer, leaving restarts the full duration; a
// horizontal swipe beyond half the card's width dismisses it. Only the cards take the pointer.
class OverlayToastHost : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;

    OverlayToastHost(ToastHostController* controller, Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
    ~OverlayToastHost() override;

    struct CardLook {
        QRectF box;     // the card's box before its transform (in the host)
        double scale = 1.0;
        double lift = 0.0;
        QPointF shift;  // slide-in and drag, in pixels
        double opacity = 1.0;
        int index = 0;
        // Where the card is drawn.
        QRectF shown() const;
    };
    // The looks of the toasts, in the controller's order (oldest first).
    std::vector<CardLook> looks() const;
    // The content widget of a toast (under its captured theme).
    QWidget* contentOf(const AttachedToast* toast) const;
    bool isTimerRunning(const AttachedToast* toast) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Card;
    void onChange();
    void refresh();
    void startTimer(Card& card);
    void startClose(Card& card);
    Card* cardAt(QPointF position);
    void setHovered(Card* card);
    CardLook lookOf(const Card& card, int index, int count) const;
    double spacing() const;
    double containerPadding() const;

    ToastHostController* controller_;
    Clock& clock_;
    Scheduler& scheduler_;
    Subscription listener_;
    QWidget* holder_;
    std::map<std::uint64_t, std::unique_ptr<Card>> cards_;
    std::uint64_t hovered_ = 0;
    std::uint64_t dragging_ = 0;
    bool dragStarted_ = false;
    QPointF dragLast_;
};

// The content of a toast shown by showAppToast: a surface card holding the title and, when given, the
// description under it.
QWidget* makeToastCardContent(const QString& title, const std::optional<QString>& description);

} // namespace vel
