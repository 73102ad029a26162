#pragma once

// The stack at the bottom of the editor on the touch layout (full width) and on the desktop (400 wide at
// the bottom left): a panel area (the selection's properties, or the lines panel) above the tool bar rows.
// The panel area opens and closes with the selection, the tool bar's More row and its Lines toggle; the
// tool bar part hides while the on-screen keyboard is open.

#include "core/change_notifier.h"
#include "strale_ui/animation.h"
#include "strale_ui/kit_widget.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScrollArea;

namespace vel {

class OutlinedContainer;
class PropertiesScrollControllerScope;
class SelectionProvider;
class ToolStateProvider;

// The on-screen keyboard as the page follows it: the largest bottom inset since the inset was last 0.
// On a desktop the inset is always 0.
struct KeyboardInset {
    double inset = 0.0;
    double peak = 0.0;

    // Takes the view's current bottom inset.
    void update(double currentInset);
    // Open while the inset is more than half the peak.
    bool open() const { return peak > 0.0 && inset > peak / 2.0; }
};

// How much of the tool bar part shows, 0..1: it hides as soon as the keyboard starts to open and slides
// back with it as it closes.
double chromeVisibility(double inset, double peak);
// The panel area is wanted for a selection (unless the tool bar's More row is open) or for the lines.
bool panelWanted(bool hasSelection, bool moreOpen, bool linesOpen);
// Its height: 200, or 70 while the keyboard is open over the properties; 0 when nothing is wanted.
double panelHeight(bool hasSelection, bool moreOpen, bool linesOpen, bool keyboardOpen);
// Whether any station, segment, node or canvas object is selected (open collections and scripts do not count).
bool selectionHasItems(const SelectionProvider& selection);

// The properties of the selection inside the panel area: shown only while a station, segment or node is
// selected, scrolled in a view whose offset is kept while the on-screen keyboard is open.
class MobilePropertiesOverlay : public KitWidget {
    Q_OBJECT
public:
    MobilePropertiesOverlay(SelectionProvider& selection, QWidget* content, bool keyboardOpen, QWidget* parent = nullptr);
    ~MobilePropertiesOverlay() override;

    void setKeyboardOpen(bool keyboardOpen);
    bool keyboardOpen() const { return keyboardOpen_; }
    // Shown while a station, segment or node is selected.
    bool wanted() const { return wanted_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Hands the view and the keyboard state down to the content.
    PropertiesScrollControllerScope* scrollScope() const { return scope_; }
    std::optional<int> savedScrollOffset() const { return savedScrollOffset_; }

protected:
    void relayout() override;

private:
    void onSelectionChanged();

    SelectionProvider& selection_;
    QScrollArea* scroll_;
    PropertiesScrollControllerScope* scope_ = nullptr;
    bool keyboardOpen_;
    bool wanted_ = false;
    std::optional<int> savedScrollOffset_;
    Subscription selectionListener_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class MobileOverlayStack : public KitWidget {
    Q_OBJECT
public:
    enum class Placement { compact, desktop };

    static constexpr std::int64_t kPanelMillis = 250;
    static constexpr std::int64_t kSlideMillis = 260;
    static constexpr int kToolbarGap = 10;
    static constexpr int kKeyboardGap = 8;

    // What the editor core hands in at every build.
    struct Settings {
        bool keyboardOpen = false;
        double keyboardInset = 0.0;
        double keyboardInsetPeak = 0.0;
        bool moreOpen = false;
        bool linesOpen = false;
        // Handed to the lines panel: closes the tool bar's More row.
        std::function<void()> onCloseMore;
    };

    // The panels of the panel area, made once by the stack; any may be absent.
    struct Panels {
        std::function<QWidget*()> properties;
        std::function<QWidget*(std::function<void()> onCloseMore)> lines;
        // The drawing settings, shown above the tool bar while the line tool is active.
        std::function<QWidget*()> draw;
    };

    // bottomRows: the rows below the panel area (the tool bar rows, and on the touch layout the footer,
    // named as hud).
    MobileOverlayStack(SelectionProvider& selection, ToolStateProvider& tools, Placement placement, Settings settings,
                       std::vector<QWidget*> bottomRows, QWidget* hud = nullptr, Panels panels = {},
                       Clock& clock = systemClock(), Scheduler& scheduler = qtScheduler(), QWidget* parent = nullptr);
    ~MobileOverlayStack() override;

    // New settings from the editor core.
    void setSettings(Settings settings);
    const Settings& settings() const { return settings_; }

    Placement placement() const { return placement_; }
    QWidget* hud() const { return hud_; }

    // The tool bar part's visibility (0 hidden .. 1 shown).
    double chromeValue() const;
    bool hasSelection() const { return hasSelection_; }
    bool panelOpen() const { return panelOpen_; }
    // The height the panel area is heading for and the one shown now (its size animation).
    double targetPanelHeight() const { return panelHeight_; }
    double shownPanelHeight() const;
    // How far the panel area is open (eased), and which panel shows (0 the properties, 1 the lines).
    double panelSizeFactor() const;
    double subValue() const;
    MobilePropertiesOverlay* propertiesOverlay() const { return properties_; }
    QWidget* linesPanel() const { return lines_; }
    QWidget* drawPanel() const { return draw_; }
    // The outlined box of the panel area.
    OutlinedContainer* panelBox() const { return box_; }

    QSize sizeHint() const override;

protected:
    void relayout() override;

private:
    class PanelArea;
    class ToolbarPart;
    void updatePanel();
    void onSelectionChanged();
    void onToolChanged();
    void layoutChanged();
    int panelAreaHeight() const;
    int toolbarPartFullHeight() const;

    SelectionProvider& selection_;
    ToolStateProvider& tools_;
    Placement placement_;
    Settings settings_;
    std::vector<QPointer<QWidget>> rows_;
    QPointer<QWidget> hud_;

    std::unique_ptr<AnimationController> ctrl_;
    std::unique_ptr<AnimationController> subCtrl_;
    std::unique_ptr<AnimationController> panelCtrl_;
    std::unique_ptr<AnimationController> sizeCtrl_;
    double sizeFrom_ = 200.0;
    double sizeTo_ = 200.0;
    bool panelOpen_ = false;
    double panelHeight_ = 200.0;
    bool hasSelection_ = false;
    bool lineTool_ = false;

    PanelArea* area_ = nullptr;
    OutlinedContainer* box_ = nullptr;
    QWidget* boxContent_ = nullptr;
    MobilePropertiesOverlay* properties_ = nullptr;
    QWidget* linesHolder_ = nullptr;
    QWidget* lines_ = nullptr;
    ToolbarPart* toolbarPart_ = nullptr;
    QWidget* draw_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

} // namespace vel
