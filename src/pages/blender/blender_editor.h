#pragma once

// The start layout's workspace ("/"): the canvas on the left and a resizable sidebar with the explorer above and,
// below, a strip of five tabs beside the panel of the selected tab. A new selection brings the object
// inspector forward; the five panels are made once and keep their state while hidden.

#include "core/change_notifier.h"
#include "pages/professional/widgets/object_properties_panel.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <array>
#include <optional>
#include <string>

namespace vel {

class ExplorerPanel;
class SelectionProvider;
class StraleShell;
class ToolStateProvider;

class BlenderWorkspace : public KitWidget {
    Q_OBJECT
public:
    // In the order of the strip, which is also the index of each tab's panel.
    enum class Tab { canvas, lines, object, script, agent };
    static constexpr int kTabCount = 5;
    static constexpr int kStripWidth = 40;
    static constexpr int kInitialSidebarWidth = 320;
    static constexpr int kMinSidebarWidth = 100;
    static constexpr int kGutterHandleHeight = 200;

    // The explorer and the panels work on the services' document, selection and history; the lines panel
    // also on the tools' pick mode. The assistant's panel is made by the caller, which has its controller.
    BlenderWorkspace(const InspectorServices& services, ToolStateProvider& tools, QWidget* canvas,
                     const std::optional<QString>& fileName, QWidget* hud, QWidget* header, QWidget* agentPanel,
                     QWidget* parent = nullptr);
    ~BlenderWorkspace() override;

    Tab tab() const { return tab_; }
    void selectTab(Tab tab);
    static QString tabLabel(Tab tab);
    QWidget* panel(Tab tab) const { return panels_[static_cast<std::size_t>(tab)]; }
    // The strip's button of the tab (what the pointer presses).
    QWidget* tabButton(Tab tab) const;
    QWidget* tabStrip() const;
    StraleShell* shell() const { return shell_; }
    ExplorerPanel* explorer() const { return explorer_; }
    void setFileName(const std::optional<QString>& fileName);
    // Reads the selection and brings the object tab, or the script tab for a newly opened script, forward
    // when it calls for it (run on every change).
    void followSelection();
    // Tab changes made by the selection so far.
    int autoSwitches() const { return autoSwitches_; }

protected:
    void relayout() override;

private:
    class TabButton;
    class TabStrip;
    class TabStack;

    SelectionProvider& selection_;
    Tab tab_ = Tab::object;
    int autoSwitches_ = 0;
    // What the previous selection was: its size and, when it held one item, that item.
    std::size_t lastSize_ = 0;
    std::string lastSingle_;
    std::optional<std::string> lastScript_;
    std::array<QWidget*, kTabCount> panels_{};
    std::array<TabButton*, kTabCount> buttons_{};
    TabStrip* strip_ = nullptr;
    TabStack* stack_ = nullptr;
    ExplorerPanel* explorer_ = nullptr;
    StraleShell* shell_ = nullptr;
    Subscription selectionChanges_;
};

} // namespace vel
