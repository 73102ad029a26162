#pragma once

// The modal panes for the settings and the canvas settings, centred over the whole editor on a blurred
// copy of it. The editor below is grabbed and blurred once when a pane opens, not on every frame of the
// fade; while closed nothing of the pane exists, so each opening shows its content afresh.

#include "platform/clock.h"
#include "provider/colour_scheme.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <optional>

namespace vel {

// A titled pane over the blurred editor: shown while open, a tap beside the pane or its close control
// asks the owner to close it (onClose).
class PaneOverlay : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kMillis = 180;
    static constexpr double kBlurSigma = 3.0;
    static constexpr double kTint = 0.35;
    // Makes the pane's content (inside the given parent, so that it has the theme), afresh at each opening.
    using ContentBuilder = std::function<QWidget*(QWidget* parent)>;

    // The pane's width in a window of the width: 24 less, within 0 … maxWidth.
    static int paneWidthFor(int windowWidth, int maxWidth);

    // Made open, it shows at once without the fade.
    PaneOverlay(QWidget* below, QString title, int maxPaneWidth, ContentBuilder content, bool open = false,
                Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~PaneOverlay() override;

    // The parent rebuilt it: opening runs the fade in (180 ms), closing runs it back from where it is.
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    // The tint over the blurred editor; without one the theme's background colour.
    void setBackdropColour(std::optional<Argb> colour);

    double fade() const;
    double scale() const;
    // The pane while anything is shown, and its content.
    QWidget* pane() const { return pane_; }
    QWidget* content() const { return content_; }
    int paneWidth() const;
    QRect paneRect() const;
    // How many times the editor below was grabbed (and blurred).
    int backdropGrabs() const { return grabs_; }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void sync();
    void applyEffect();
    bool needsBackdrop() const;
    void grabBackdrop();
    void requestClose();

    QPointer<QWidget> below_;
    QString title_;
    int maxPaneWidth_;
    ContentBuilder buildContent_;
    bool open_;
    std::function<void()> onClose_;
    std::optional<Argb> backdropColour_;
    AnimationController ctrl_;
    Subscription ctrlValue_;
    Subscription ctrlStatus_;
    QPointer<QWidget> pane_;
    QPointer<QWidget> content_;
    QImage backdrop_;
    int grabs_ = 0;
    bool grabbing_ = false;
    bool regrabQueued_ = false;
    bool syncQueued_ = false;
    bool pressedOutside_ = false;
};

// "Settings": the settings pages, 450 wide at most.
class SettingsOverlay : public PaneOverlay {
    Q_OBJECT
public:
    explicit SettingsOverlay(QWidget* below, ContentBuilder content, bool open = false, Clock& clock = systemClock(),
                             Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
};

// "Canvas Settings": the canvas settings page, 450 wide at most.
class CanvasSettingsOverlay : public PaneOverlay {
    Q_OBJECT
public:
    explicit CanvasSettingsOverlay(QWidget* below, ContentBuilder content, bool open = false,
                                   Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler(),
                                   QWidget* parent = nullptr);
};

} // namespace vel
