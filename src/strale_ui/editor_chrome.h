#pragma once

#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <array>
#include <optional>

namespace vel {

class Panel;

// A thin bar of window chrome (footers): height high, filled with `chrome`, the child inside the padding.
class ChromeBar : public KitWidget {
    Q_OBJECT
public:
    explicit ChromeBar(QWidget* child = nullptr, QWidget* parent = nullptr, int height = 30,
                       EdgeInsets padding = {12, 0, 12, 0});

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> child_;
    int height_;
    EdgeInsets padding_;
};

// The editor shell of the blender layout: header, a large main panel, a resizable sidebar on the right
// with two stacked panels, footer; all on `chrome` with 5-pixel gutters. The panel under the pointer is
// marked active. Dragging the handle in the middle of the gutter resizes the sidebar, keeping the main
// panel at least 100 wide; the sidebar shown is also kept so at each layout, so a narrow shell never
// gives the main panel a negative width, while the width the user chose is kept for when it widens.
class StraleShell : public KitWidget {
    Q_OBJECT
public:
    static constexpr int kGutter = 5;
    static constexpr int kMinMainPanel = 100;

    StraleShell(QWidget* mainPanel, QWidget* sidebarTop, QWidget* sidebarBottom, QWidget* header = nullptr,
                QWidget* footer = nullptr, QWidget* parent = nullptr);

    void setInitialSidebarWidth(double width);
    void setMinSidebarWidth(double width);
    void setGutterHandleHeight(int height);

    // The width the user chose (starts at the initial width) and the width shown at the current size.
    double sidebarWidth() const;
    double shownSidebarWidth() const;
    // 0 main panel, 1 sidebar top, 2 sidebar bottom.
    std::optional<int> hoveredPanel() const { return hovered_; }
    bool isDragging() const { return dragging_; }
    Panel* panel(int index) const { return panels_[static_cast<std::size_t>(index)]; }
    QWidget* gutterHandle() const { return handle_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ShellGutterHandle;
    QRect shellArea() const;
    double upperSidebarWidth(int areaWidth) const;
    void setHovered(std::optional<int> panel);
    void dragStarted();
    void dragBy(double dx);
    void dragEnded();

    std::array<Panel*, 3> panels_;
    QPointer<QWidget> header_;
    QPointer<QWidget> footer_;
    QWidget* handle_;
    double initialSidebarWidth_ = 320.0;
    double minSidebarWidth_ = 100.0;
    int gutterHandleHeight_ = 200;
    std::optional<double> sidebarWidth_;
    std::optional<int> hovered_;
    bool dragging_ = false;
};

} // namespace vel
