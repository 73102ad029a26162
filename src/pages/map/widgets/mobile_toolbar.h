#pragma once

// The large-button tool bar laid over the bottom of the canvas. The touch form is one row (menu, the four
// main tools, more) that slides sideways to a second row (back, bevel, lines); the desktop form is a single
// row with all five tools and the lines toggle. The bar sets the active tool itself and reports everything
// else (menu, the more row, the lines panel) to its host, which owns those flags and hands them back.

#include "models/map_tool.h"
#include "strale_ui/animation.h"
#include "strale_ui/surface.h"

#include <functional>
#include <memory>
#include <vector>

namespace vel {

class Button;
class ButtonGroup;
class ToolStateProvider;

class MobileToolbar : public OutlinedContainer {
    Q_OBJECT
public:
    static constexpr int kCellHeight = 68;
    static constexpr std::int64_t kSlideMillis = 260;

    struct Config {
        // When present the bar shows a "Menu" cell.
        std::function<void()> onMenu;
        // The touch form shows its second row.
        bool showMore = false;
        // Called with true when the user opens the second row, false when they go back.
        std::function<void(bool)> onMoreChanged;
        std::function<void()> onToggleLines;
        // The host's lines panel is open (the "Lines" cell's look).
        bool linesOpen = false;
        bool desktop = false;
        // The size the bar is drawn at (the desktop bar is shown at 0.8).
        double scale = 1.0;
    };

    MobileToolbar(ToolStateProvider& tools, Config config, Clock& clock = systemClock(),
                  Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~MobileToolbar() override;

    // New settings from the host; a changed showMore runs the slide toward it.
    void setConfig(Config config);
    const Config& config() const { return config_; }

    // 0 shows the first row, 1 the second.
    double slideValue() const;
    // The rows' horizontal offsets in bar widths: the first row 0 .. -1, the second +1 .. 0.
    double mainSlide() const;
    double moreSlide() const;

    // The cells of the rows, in order, dividers left out (tests and the host's focus rules).
    std::vector<Button*> firstRowCells() const;
    std::vector<Button*> secondRowCells() const;
    std::vector<Button*> desktopRowCells() const;

private:
    class Body;
    void buildRows();
    void refreshLooks();
    void placeRows();
    void pressTool(MapTool tool);

    ToolStateProvider& tools_;
    Config config_;
    std::unique_ptr<AnimationController> ctrl_;
    Subscription ctrlListener_;
    Subscription toolListener_;
    Body* body_ = nullptr;
    ButtonGroup* firstRow_ = nullptr;
    ButtonGroup* secondRow_ = nullptr;
    ButtonGroup* desktopRow_ = nullptr;
    struct ToolCell {
        Button* button;
        MapTool tool;
    };
    std::vector<ToolCell> toolCells_;
    std::vector<Button*> linesCells_;
    bool builtWithMenu_ = false;
    bool builtDesktop_ = false;
    double builtScale_ = 1.0;
};

} // namespace vel
