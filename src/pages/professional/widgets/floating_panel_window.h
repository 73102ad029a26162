#pragma once

// The frame of a floating professional window: a rounded card with its shadow, a title bar that moves it,
// a close cell, the window's content, and eight resize handles reaching 10 px beyond the card.

#include "pages/professional/professional_window_manager.h"
#include "strale_ui/kit_widget.h"

#include <QImage>
#include <QPointer>

#include <array>
#include <functional>
#include <string>

namespace vel {

class DockCloseButton;
class DockContentHost;
class DockPlaceholderPanel;

inline constexpr int kFloatingFrameMargin = 10;
inline constexpr int kFloatingTitleBarHeight = 34;

class FloatingPanelWindow : public KitWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> dragStart;
        std::function<void(QPointF delta, QPointF global)> dragUpdate;
        std::function<void()> dragEnd;
        std::function<void()> resizeStart;
        std::function<void(FloatingResizeEdge edge, QPointF delta)> resizeUpdate;
        std::function<void()> resizeEnd;
        std::function<void()> close;
    };

    FloatingPanelWindow(std::string panelId, QString title, Actions actions, QWidget* parent = nullptr);

    const std::string& panelId() const { return panelId_; }
    void setTitle(const QString& title);
    // Off while the window is being resized: the title bar then ignores drags.
    void setDragEnabled(bool enabled) { dragEnabled_ = enabled; }
    // The content host, or null for the "Floating Window" placeholder; the frame takes it as a child.
    void setContent(DockContentHost* host);
    DockContentHost* content() const { return content_; }
    // The card without the margin.
    QRect cardRect() const;
    QRect titleBarRect() const;
    QWidget* handle(FloatingResizeEdge edge) const;
    // While its window is previewed as a tab, the frame is invisible and lets the pointer through; a drag
    // of its title bar carries on.
    void setGhost(bool ghost);
    bool isGhost() const { return ghost_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void relayout() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect bodyRect() const;
    Argb edgeColour() const;

    std::string panelId_;
    QString title_;
    Actions actions_;
    bool dragEnabled_ = true;
    bool ghost_ = false;
    bool titleDragging_ = false;
    QPointF lastGlobal_;
    QPointer<DockContentHost> content_;
    DockPlaceholderPanel* placeholder_;
    DockCloseButton* close_;
    QWidget* border_;
    std::array<QWidget*, 8> handles_{};
    QImage shadowImage_;
    QSizeF shadowSize_;
    double shadowRatio_ = 0;
};

} // namespace vel
