#pragma once

// The tab groups of the docking workspace: a leaf pane with its tab strip and the body showing the selected
// window, and the pieces it shares with the floating window frame (the close cell, the placeholder, the
// padded content host). Tabs and separators keep their identity per window id, so a change of place slides.

#include "core/change_notifier.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVariantAnimation;

namespace vel {

class AnimationController;
class Clock;
class DockSplitOverlay;
class Scheduler;
enum class DockSplitDir;

// Moves a widget along x: over 200 ms ease-in-out, or at once.
class DockSlide {
public:
    explicit DockSlide(QWidget* widget);
    ~DockSlide();
    DockSlide(const DockSlide&) = delete;
    DockSlide& operator=(const DockSlide&) = delete;
    void moveTo(double x, bool animate);
    double target() const { return target_; }

private:
    QWidget* widget_;
    QPointer<QVariantAnimation> animation_;
    QMetaObject::Connection step_;
    double target_ = -1;
};

inline constexpr double kDockStripHeight = 34;
inline constexpr double kDockTabRowTop = 5;
inline constexpr double kDockTabRowHeight = 30;
inline constexpr double kDockTabRowRightGap = 10;
inline constexpr double kDockTabPitch = 152;
inline constexpr double kDockTabWidth = 151;
inline constexpr int kDockContentInset = 12;
inline constexpr int kDockSlideMillis = 200;

// The tab outline: a chrome tab with radius-7 feet and shoulders, open along the bottom edge.
QPainterPath dockTabOutline(double width, double height);

// The 18 × 18 close cell of tabs and floating windows: an "x" that turns destructive under the pointer.
class DockCloseButton : public KitWidget {
    Q_OBJECT
public:
    explicit DockCloseButton(std::function<void()> onClose, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClose_;
    bool hovered_ = false;
    bool pressed_ = false;
};

// What a window shows when it has no content: its title with " placeholder" and a hint.
class DockPlaceholderPanel : public KitWidget {
    Q_OBJECT
public:
    explicit DockPlaceholderPanel(QString title, QWidget* parent = nullptr);
    const QString& title() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

// Holds one window's content with its inset (12 px unless the window fills itself). Made once per window
// and moved between tab bodies and floating frames.
class DockContentHost : public KitWidget {
    Q_OBJECT
public:
    DockContentHost(QWidget* content, bool padded, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void relayout() override;

private:
    QPointer<QWidget> content_;
    bool padded_;
};

class DockTab : public KitWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> activate;
        // The pointer went more than 20 px up or down: the rest of the press belongs to the shell.
        std::function<void(QPointF global)> detach;
        std::function<void(QPointF global)> reorderMove;
        std::function<void()> reorderEnd;
        std::function<void()> close;
    };

    DockTab(std::string panelId, QString title, Actions actions, QWidget* parent = nullptr);

    const std::string& panelId() const { return panelId_; }
    void setTitle(const QString& title);
    void setActive(bool active);
    bool isActive() const { return active_; }
    bool isDragging() const { return dragging_; }
    // The stand-in for a window hovering the strip: drawn as dragged, no close cell, never takes the pointer.
    void makePreview();
    // Slides to x over 200 ms, or jumps there.
    void moveToX(double x, bool animate);
    double targetX() const { return slide_.target(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void relayout() override;

private:
    void endDrag();

    std::string panelId_;
    QString title_;
    Actions actions_;
    DockCloseButton* close_;
    DockSlide slide_;
    bool active_ = false;
    bool preview_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressGlobal_;
};

// One tab group: the strip of tabs over the body that shows the selected window.
class DockLeafPane : public KitWidget {
    Q_OBJECT
public:
    struct TabModel {
        std::string id;
        QString title;
    };
    struct Actions {
        std::function<void(const std::string& id)> activate;
        std::function<void(const std::string& id, int index)> reorder;
        std::function<void(const std::string& id)> close;
        std::function<void(const std::string& id, QPointF global)> detach;
    };
    // What the pane shows while a window is being dragged over the workspace.
    struct DragFeedback {
        // A window moves: the body carries the split overlay.
        bool dragging = false;
        bool stripHovered = false;
        bool splitTarget = false;
        std::optional<DockSplitDir> split;
        // The window previewed as a tab in this strip, and the pointer's global position.
        std::optional<QString> previewTitle;
        QPointF previewAt;
        friend bool operator==(const DragFeedback&, const DragFeedback&) = default;
    };

    DockLeafPane(std::string leafId, QString fallbackTitle, Actions actions, Clock& clock, Scheduler& scheduler,
                 QWidget* parent = nullptr);
    ~DockLeafPane() override;

    const std::string& leafId() const { return leafId_; }
    // The tabs in order and the selected one (the first when activeId names none).
    void setTabs(std::vector<TabModel> tabs, const std::optional<std::string>& activeId);
    const std::string& activeId() const { return activeId_; }
    // The content host shown in the body, or null for the placeholder; the pane takes it as a child.
    void setContent(DockContentHost* host);
    DockContentHost* content() const { return content_; }
    DockTab* tab(const std::string& id) const;
    std::vector<std::string> tabOrder() const;
    QRect bodyRect() const;

    void setDragFeedback(const DragFeedback& feedback);
    const DragFeedback& dragFeedback() const { return feedback_; }
    DockTab* previewTab() const { return preview_; }
    DockSplitOverlay* splitOverlay() const { return overlay_; }
    // Where the preview stands among the tabs (the tabs from it on move one place right), if it shows.
    std::optional<int> previewIndex() const { return previewIndex_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void relayout() override;

private:
    void placeTabs(bool animate);
    void handleReorderUpdate(const std::string& id, QPointF global);
    void handleReorderEnd();
    void refreshActive();
    void showBody();

    std::string leafId_;
    QString fallbackTitle_;
    Actions actions_;
    std::vector<TabModel> tabs_;
    std::string activeId_;
    std::map<std::string, DockTab*> tabWidgets_;
    struct Separator {
        QWidget* widget;
        std::unique_ptr<DockSlide> slide;
    };
    std::map<std::string, Separator> separators_;
    QPointer<DockContentHost> content_;
    DockPlaceholderPanel* placeholder_;
    std::optional<std::string> reorderingId_;
    double reorderLeft_ = 0;
    Clock& clock_;
    Scheduler& scheduler_;
    DragFeedback feedback_;
    std::optional<int> previewIndex_;
    DockTab* preview_ = nullptr;
    DockSplitOverlay* overlay_ = nullptr;
    // The strip band's turn to the hover tint.
    std::unique_ptr<AnimationController> tint_;
    Subscription tintTicks_;
};

} // namespace vel
