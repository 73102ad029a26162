#pragma once

// The program's modal panes: a rounded card (titled, with a 34-px title bar holding the title and, when the
// pane can be closed, a close button; or untitled, with a close button floating in its corner) centred
// over a blurred and tinted picture of what lies behind, scaled and faded in and out over 180 ms. The
// cards can also be placed by an owner that runs its own backdrop and animation.

#include "provider/colour_scheme.h"
#include "strale_ui/animation.h"
#include "strale_ui/surface.h"

#include <QImage>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>

class QPainter;

namespace vel {

class IconLabel;
class TextLabel;

// The pane's border: the scheme's border colour moved a tenth of the way to its text colour.
Argb paneBorderColour(const ColourScheme& scheme);
// The faint grey glow around a pane's box (drawn by what lies under the pane).
void paintPaneGlow(QPainter& painter, const QRectF& pane);

// The close control of a title bar: an 18 × 18 box with the cross, turning to the destructive colour
// while the pointer is on it.
class PaneCloseButton : public KitWidget {
    Q_OBJECT
public:
    explicit PaneCloseButton(std::function<void()> onTap, QWidget* parent = nullptr, Clock& clock = systemClock(),
                             Scheduler& scheduler = qtScheduler());
    // How far the look has turned to the destructive colour, 0..1.
    double hover() const { return hover_.value(); }
    Argb iconColour() const;
    Argb fillColour() const;

    QSize sizeHint() const override { return {18, 18}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    IconLabel* icon_ = nullptr;
    AnimationController hover_;
    Subscription hoverListener_;
    bool pressed_ = false;
};

// The pane's card: background fill, a hairline border, rounded and clipped.
class PaneCard : public RoundedBox {
public:
    using RoundedBox::RoundedBox;

protected:
    Look look() const override;
};

class PaneDialog : public PaneCard {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 34;

    // Without onClose the title bar has no close button.
    PaneDialog(const QString& title, QWidget* content, std::function<void()> onClose = {}, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // Replaces the content (the previous one is deleted).
    void setContent(QWidget* content);
    TextLabel* titleLabel() const { return title_; }
    PaneCloseButton* closeButton() const { return close_; }

private:
    QPointer<QWidget> content_;
    QWidget* column_ = nullptr;
    TextLabel* title_ = nullptr;
    PaneCloseButton* close_ = nullptr;
};

// The untitled pane: the same card around its content, with a close button floating 8 px from its top
// and right edges (the content leaves that corner free).
class BlenderPaneShell : public PaneCard {
    Q_OBJECT
public:
    BlenderPaneShell(QWidget* content, std::function<void()> onClose, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    QWidget* closeButton() const { return close_; }

protected:
    void relayout() override;

private:
    QPointer<QWidget> content_;
    QWidget* close_ = nullptr;
};

// A pane over a blurred copy of the widget below it. What lies below is grabbed and blurred once when the
// pane opens (and again only for a new size), not on every frame of the fade; while closed nothing of the
// pane exists, so each opening builds its content afresh.
class PaneOverlay : public KitWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kMillis = 180;
    static constexpr double kBlurSigma = 3.0;
    static constexpr double kTint = 0.35;
    static constexpr int kTitledMaxWidth = 360;
    static constexpr int kUntitledMaxWidth = 450;
    // Makes the pane's content (inside the given parent, so that it has the theme), afresh at each opening.
    using ContentBuilder = std::function<QWidget*(QWidget* parent)>;
    struct Pane {
        // None: the untitled card with its floating close button.
        std::optional<QString> title;
        int maxWidth = kTitledMaxWidth;
        // Otherwise the titled card has no close button and presses beside the pane do nothing.
        bool dismissible = true;
    };

    // The pane's width in a window of the width: 24 less, within 0 … maxWidth.
    static int paneWidthFor(int windowWidth, int maxWidth);

    // Makes an untitled pane's whole card (its content and close button, calling the close callback given)
    // afresh at each opening.
    using CardBuilder = std::function<BlenderPaneShell*(std::function<void()> onClose, QWidget* parent)>;

    // Made open, it shows at once without the fade.
    PaneOverlay(QWidget* below, Pane pane, ContentBuilder content, bool open = false, Clock& clock = systemClock(),
                Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    // The untitled pane, at most maxWidth wide, whose card the builder makes.
    PaneOverlay(QWidget* below, int maxWidth, CardBuilder card, bool open = false, Clock& clock = systemClock(),
                Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~PaneOverlay() override;

    // Opening runs the fade in, closing runs it back from where it is.
    void setOpen(bool open);
    bool isOpen() const { return open_; }
    // Asked for by the close button and by a press beside a dismissible pane.
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
    // The tint over the blurred picture; without one the theme's background colour.
    void setBackdropColour(std::optional<Argb> colour);
    // Serves the next opening.
    void setContentBuilder(ContentBuilder content) { buildContent_ = std::move(content); }

    double fade() const;
    double scale() const;
    // The pane (its card) while anything is shown, and its content.
    QWidget* pane() const { return pane_; }
    QWidget* content() const { return content_; }
    int paneWidth() const;
    QRect paneRect() const;
    // How many times the widget below was grabbed (and blurred).
    int backdropGrabs() const { return grabs_; }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    // Run once the pane, after having been shown, has faded out completely.
    virtual void closedAtRest() {}

private:
    void start();
    void sync();
    void applyEffect();
    bool needsBackdrop() const;
    void grabBackdrop();
    void requestClose();

    QPointer<QWidget> below_;
    Pane paneSpec_;
    ContentBuilder buildContent_;
    CardBuilder buildCard_;
    bool open_;
    bool everShown_ = false;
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

// A pane shown by showPaneDialog or showBlenderPaneDialog, over the window's pages. Its result is
// delivered once, when it closes (at once, before the fade out); then it removes itself.
class PaneRoute : public PaneOverlay {
    Q_OBJECT
public:
    using Result = std::optional<QVariant>;
    PaneRoute(QWidget* below, Pane pane, ContentBuilder content, std::function<void(Result)> onResult, Clock& clock,
              Scheduler& scheduler);

    // Closes with the result (a second close does nothing).
    void close(Result result = std::nullopt);
    bool isClosing() const { return closing_; }
    // The route at or above the widget.
    static PaneRoute* of(const QWidget* widget);

protected:
    void closedAtRest() override;

private:
    std::function<void(Result)> onResult_;
    bool closing_ = false;
};

struct PaneDialogOptions {
    // A pane that is not dismissible has no close button and ignores presses beside it.
    bool dismissible = true;
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
};

// Makes the content of a shown pane, given its route (which the content closes with its result) and the
// parent to make it in.
using PaneContentBuilder = std::function<QWidget*(PaneRoute& route, QWidget* parent)>;

// The titled pane, at most 360 wide. onResult gets the value the content closes it with, or none when the
// close button or a press beside the pane closed it. Without an overlay above the context nothing opens
// and nullptr is returned.
PaneRoute* showPaneDialog(QWidget* context, const QString& title, PaneContentBuilder content,
                          std::function<void(PaneRoute::Result)> onResult = {}, PaneDialogOptions options = {});
// The untitled pane, at most 450 wide, always dismissible.
PaneRoute* showBlenderPaneDialog(QWidget* context, PaneContentBuilder content,
                                 std::function<void(PaneRoute::Result)> onResult = {}, PaneDialogOptions options = {});

} // namespace vel
