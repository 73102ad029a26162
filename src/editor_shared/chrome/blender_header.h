#pragma once

// The start layout's title bar: the in-window menu bar, a drag area holding the performance read-out,
// the file title (with "*" while the map has unsaved changes) and the caption buttons; the snapping
// controls float in the bar's centre. The snap switches are process-wide and never undoable or saved.

#include "editor_shared/chrome/professional_header.h"

#include <QPointer>

#include <functional>

namespace vel {

class Button;
class HeaderTitleBox;
class LayerLink;
class TextField;

class BlenderHeader : public WindowHeader {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    static constexpr int kTitleWidth = 150;
    static constexpr int kTitleWeight = 450;
    static constexpr double kTitleLetterSpacing = 0.3;
    static constexpr int kPopoverWidth = 190;
    static constexpr int kPopoverHeight = 432;
    static constexpr int kPopoverGap = 4;

    // unsaved: whether the open map has unsaved changes; dirtySources notify when that may have changed.
    BlenderHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                  const std::optional<QString>& fileDisplayName, std::function<bool()> unsaved,
                  std::vector<ChangeNotifier*> dirtySources, QWidget* parent = nullptr);
    ~BlenderHeader() override;

    void setFileTitle(const std::optional<QString>& name) override;
    QString fileTitle() const override;
    InAppMenuBar* menuBar() const override { return menuBar_; }
    HeaderPerfMetrics* perfMetrics() const { return metrics_; }
    WindowControls* windowControls() const { return controls_; }
    QWidget* dragArea() const { return dragArea_; }
    HeaderTitleBox* titleBox() const { return titleBox_; }
    QWidget* centreControls() const { return centre_; }
    Button* snapButton() const { return snap_; }
    Button* snapTargetsButton() const { return targets_; }
    Button* arcsButton() const { return arcs_; }

    // The snap popover while open (its box), and its side-gap field while shown.
    bool popoverOpen() const { return entry_ != nullptr; }
    QWidget* popover() const;
    TextField* gapField() const;
    void openPopover();
    void closePopover();

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    class SnapPopover;
    void restyleSwitches();
    void refreshTitle();

    std::function<bool()> unsaved_;
    std::optional<QString> fileName_;
    InAppMenuBar* menuBar_;
    QWidget* dragArea_;
    HeaderPerfMetrics* metrics_;
    QWidget* metricsDivider_;
    HeaderTitleBox* titleBox_;
    QWidget* controlsDivider_;
    WindowControls* controls_;
    QWidget* centre_;
    Button* snap_;
    Button* targets_;
    Button* arcs_;
    LayerLink* link_;
    QPointer<QWidget> entry_;
    QPointer<SnapPopover> popover_;
    std::vector<Subscription> subscriptions_;
};

// The header of the blender layout.
BlenderHeader* buildBlenderHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                                  const std::optional<QString>& fileDisplayName, std::function<bool()> unsaved,
                                  std::vector<ChangeNotifier*> dirtySources);

} // namespace vel
