#pragma once

// The titled pane of the program's modal panes: a rounded card with a 34-px title bar (the title and,
// when the pane can be closed, a close button) above its content. Whoever places it runs the backdrop and
// the animation; the pane only draws the card.

#include "provider/colour_scheme.h"
#include "strale_ui/animation.h"
#include "strale_ui/surface.h"

#include <QPointer>

#include <functional>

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

} // namespace vel
