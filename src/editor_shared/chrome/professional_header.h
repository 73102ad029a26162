#pragma once

// The window header of the standard and professional layouts, which is the window's title bar: the
// in-window menu bar, a drag area holding the performance read-out, the file title and the caption
// buttons; the professional layout adds the tool row under it. The drag area and the title move the
// window when dragged and maximise or restore it on a double click.

#include "editor_shared/chrome/in_app_menu_bar.h"
#include "editor_shared/chrome/window_header.h"
#include "platform/clock.h"
#include "platform/process_memory.h"

#include <vector>

namespace vel {

class ButtonGroup;
class HeaderPerfMetrics;
class HeaderTitleBox;
class TextLabel;
class Toggle;
class ToolStateProvider;
class WindowControls;
class WindowHost;

// What the header works with besides its menu.
struct HeaderServices {
    WindowHost& window;
    ToolStateProvider& tools;
    // The state the menus show; an open menu follows their changes.
    std::vector<ChangeNotifier*> menuSources;
    Scheduler& scheduler = qtScheduler();
    const ProcessMemory& memory = ProcessMemory::current();
};

class ProfessionalHeader : public WindowHeader {
    Q_OBJECT
public:
    static constexpr int kTitleWidth = 150;
    static constexpr int kToolButtonHeight = 30;

    ProfessionalHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                       const std::optional<QString>& fileDisplayName, bool includeToolbar, QWidget* parent = nullptr);
    ~ProfessionalHeader() override;

    void setFileTitle(const std::optional<QString>& name) override;
    QString fileTitle() const override;
    InAppMenuBar* menuBar() const override { return menuBar_; }
    HeaderPerfMetrics* perfMetrics() const { return metrics_; }
    WindowControls* windowControls() const { return controls_; }
    QWidget* dragArea() const { return dragArea_; }
    HeaderTitleBox* titleBox() const { return titleBox_; }
    // The tool row's buttons in order (none without the row).
    const std::vector<Toggle*>& toolButtons() const { return toolButtons_; }
    // The outlined box around them, or null.
    QWidget* toolRow() const { return toolRow_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;
    void paintEvent(QPaintEvent* event) override;

private:
    int titleBarHeight() const;
    void restyleTools();

    ToolStateProvider& tools_;
    InAppMenuBar* menuBar_;
    QWidget* dragArea_;
    HeaderPerfMetrics* metrics_;
    QWidget* metricsDivider_;
    HeaderTitleBox* titleBox_;
    QWidget* controlsDivider_;
    WindowControls* controls_;
    QWidget* toolRow_ = nullptr;
    std::vector<Toggle*> toolButtons_;
    Subscription toolChanges_;
};

// The header of the standard layout (no tool row) and of the professional layout (with it).
ProfessionalHeader* buildProfessionalHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                                            const std::optional<QString>& fileDisplayName, bool includeToolbar = false);

} // namespace vel
