#pragma once

#include "core/change_notifier.h"
#include "platform/clock.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vel {

enum class ToastSeverity { info, success, error };

using ToastDuration = std::optional<std::chrono::milliseconds>;

// One desktop toast. Without a show duration it has no drain bar and stays until closed.
struct ToastRequest {
    // Unique per request.
    std::uint64_t key = 0;
    QString title{};
    std::optional<QString> description{};
    ToastSeverity severity = ToastSeverity::info;
    ToastDuration showDuration{};
};

// The process-wide queue of desktop toasts, oldest first. Only a toast's card takes it out, so a request
// waits while no layer shows it.
class DesktopToastQueue : public ChangeNotifier {
public:
    static DesktopToastQueue& instance();

    const std::vector<ToastRequest>& requests() const { return requests_; }
    void add(ToastRequest request);
    // Removes every request with the key; notifies only when one left.
    void remove(std::uint64_t key);
    static std::uint64_t nextKey();

private:
    std::vector<ToastRequest> requests_;
};

struct AppToastOptions {
    // Overlay host (true) or desktop queue (false); none: by the window's width (900 px and wider: desktop).
    std::optional<bool> isMobile{};
    // None: no timer (desktop: no drain bar; overlay: 86,400 s).
    ToastDuration showDuration = std::chrono::milliseconds(5000);
    // The clock of the overlay toast's timers and animations (tests).
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
};

// The program's one way to show a notice.
void showAppToast(QWidget* context, ToastSeverity severity, std::optional<QString> description, const QString& title,
                  const AppToastOptions& options = {});

class DesktopToastCard;

// Shows the desktop queue as a column of cards 320 wide, g (the theme's spacing) from the top and right
// edges of its parent, oldest on top. It places itself in its parent and covers only its cards.
class CanvasToastLayer : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    // Entries slide in from this far right, beyond the column.
    static constexpr int kSlide = 24;

    explicit CanvasToastLayer(QWidget* parent = nullptr, Clock& clock = systemClock(),
                              Scheduler& scheduler = qtScheduler());
    ~CanvasToastLayer() override;

    // The cards in queue order.
    std::vector<DesktopToastCard*> cards() const;
    // The column's shown height (animated over 200 ms).
    double shownHeight() const;

    QSize sizeHint() const override;

protected:
    void relayout() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onQueueChanged();
    void place();
    int spacing() const;
    int columnHeight() const;

    Clock& clock_;
    Scheduler& scheduler_;
    Subscription queueListener_;
    std::map<std::uint64_t, QPointer<DesktopToastCard>> cards_;
    std::vector<std::uint64_t> order_;
    AnimationController sizeAnimation_;
    Subscription sizeListener_;
    double fromHeight_ = 0.0;
    double toHeight_ = 0.0;
    QPointer<QWidget> watchedParent_;
};

// One desktop toast: severity glyph in an outlined box, title and description, an outline close button,
// and a drain bar of the remaining time. Slides in over 220 ms; hovering pauses the timer.
class DesktopToastCard : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kEntryMillis = 220;

    DesktopToastCard(ToastRequest request, std::function<void()> onDismiss, Clock& clock, Scheduler& scheduler,
                     QWidget* parent = nullptr);

    const ToastRequest& request() const { return request_; }
    // The entry animation's eased value t (opacity t, shifted (1 - t) × 24 px right).
    double entry() const;
    // The remaining fraction of the show duration (1 without one).
    double remaining() const;
    bool isClosing() const { return closing_; }
    void startClose();
    // Where the close button is, in the card.
    QRect closeButtonRect() const;
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }

    QSize sizeHint() const override;

signals:
    void entryChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void relayout() override;

private:
    struct Metrics;
    Metrics metrics(int width) const;
    void pause();
    void resume();
    void applyEntry();

    ToastRequest request_;
    std::function<void()> onDismiss_{};
    AnimationController entry_;
    std::optional<AnimationController> progress_;
    Subscription entryListener_;
    Subscription entryStatusListener_;
    Subscription progressListener_;
    Subscription progressStatusListener_;
    bool closing_ = false;
    QWidget* close_;
};

} // namespace vel
