#pragma once

// The caption buttons of the frameless window (minimise, maximise or restore, close) and the drag area
// of a window header. The maximise button's icon follows the window, not its own presses: one square
// until the window reports itself maximised (asked once after the first frame, then told by its
// events), two overlapping squares until it reports itself unmaximised.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QPoint>

#include <optional>
#include <string_view>

namespace vel {

class WindowHost;

class WindowControls : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 46;
    static constexpr int kButtonHeight = 32;
    static constexpr int kGap = 4;
    static constexpr int kMargin = 6;
    static constexpr int kNaturalHeight = kButtonHeight + 2 * kMargin;
    static constexpr Argb kCloseHover = 0xFFE81123;

    // Without a background the buttons rest on the scheme's background colour. The scale draws the
    // whole group smaller or larger (158 × 44 at 1).
    explicit WindowControls(WindowHost& host, std::optional<Argb> background = std::nullopt, double scale = 1.0,
                            QWidget* parent = nullptr);

    void setBackground(std::optional<Argb> background);
    // The icon shown: true for restore.
    bool showsMaximized() const { return maximized_; }
    // Whether the window's events reach the group (from its first frame on).
    bool listening() const { return windowEvents_.active(); }
    QWidget* minimizeButton() const { return buttons_[0]; }
    QWidget* maximizeButton() const { return buttons_[1]; }
    QWidget* closeButton() const { return buttons_[2]; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    class CaptionButton;
    void listenAfterFirstFrame();
    void showMaximized(bool maximized);

    WindowHost& host_;
    double scale_;
    std::optional<Argb> background_;
    QWidget* buttons_[3];
    Subscription windowEvents_;
    bool framed_ = false;
    bool maximized_ = false;
};

// Empty header space that carries the window: a drag moves it, a double click maximises or restores it.
// Presses on its children that they leave to their parent count too, so labels and read-outs inside
// keep their own hover and tooltips.
class WindowDragArea : public KitWidget {
    Q_OBJECT
public:
    explicit WindowDragArea(WindowHost& host, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    WindowHost& host_;
    std::optional<QPoint> pressedAt_;
};

// Maximises a normal window, restores a maximised one.
void toggleMaximized(WindowHost& host);

} // namespace vel
