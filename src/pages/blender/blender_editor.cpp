/*
 * Builds the sidebar workspace and decides which of its five tabs is in front. The constructor
 * makes the panels, wraps the tab buttons in tooltips, hands them to the strip and the stack, and
 * places the result in one shell. Tab changes from a press, the explorer or the selection go
 * through selectTab(), which updates the buttons and the stack together. followSelection()
 * compares the selection with the remembered previous one, so the tab moves only on certain
 * transitions. Panels, buttons and labels are indexed by the Tab value, so their orders must
 * agree.
 */
#include "pages/blender/blender_editor.h"

#include "pages/blender/blender_canvas_panel.h"
#include "pages/blender/blender_lines_panel.h"
#include "pages/professional/widgets/explorer_panel.h"
#include "pages/professional/widgets/script_editor_panel.h"
#include "provider/selection_state.h"
#include "strale_ui/button.h"
#include "strale_ui/editor_chrome.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/panel.h"
#include "strale_ui/strale_app.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"
#include "widgets/label_preset_picker.h"

#include <QPainter>
#include <QPainterPath>

namespace vel {
namespace {

constexpr int kStripPadding = 4;
constexpr int kTabRadius = 4;
constexpr double kTabIconSize = 13.0;
constexpr std::chrono::milliseconds kTooltipWait{500};
// The space before each tab in the strip: small within a group, larger between groups.
constexpr std::array<int, BlenderWorkspace::kTabCount> kGapBefore{0, 4, 20, 4, 20};

struct TabInfo {
    std::string_view icon;
    const char* label;
};

// Indexed by the Tab value: reordering these entries without the enum would put one tab's icon and
// label on another tab's button.
constexpr std::array<TabInfo, BlenderWorkspace::kTabCount> kTabs{{{"frame", "Canvas"},
                                                                  {"route", "Lines"},
                                                                  {kObjectPropertiesTabIcon, "Object Properties"},
                                                                  {"code", "Script"},
                                                                  {"bot", "Agent"}}};

} // namespace

// One tab of the strip: a ghost icon button; selected, it takes the panel's colour and opens into it.
class BlenderWorkspace::TabButton : public KitWidget {
public:
    TabButton(std::string_view icon, std::function<void()> onPressed, QWidget* parent = nullptr)
        : KitWidget(parent),
          button_(new IconButton(new IconLabel(icon), std::move(onPressed), IconButton::Options(ButtonVariance::ghost), this))
    {
        // This is a copy of the button's style, so the changes take effect only through setStyle()
        // below. The icon override starts from the base style and replaces only the size, which
        // keeps whatever else the base carries.
        ButtonStyle style = button_->style();
        style.rectangular = true;
        style.iconStyleOverride = [](const ThemeData&, const WidgetStates&, const IconStyle& base) {
            IconStyle icon = base;
            icon.size = kTabIconSize;
            return icon;
        };
        button_->setStyle(style);
        button_->setTabFocusable(false);
    }
    Button* button() const { return button_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected)
    {
        if (selected == selected_)
            return;
        selected_ = selected;
        // Pressing the selected tab does nothing.
        button_->setAttribute(Qt::WA_TransparentForMouseEvents, selected);
        // The right padding depends on the selection, so the layout is redone as well as the
        // painting.
        rebuild();
        update();
    }
    QSize sizeHint() const override
    {
        const QSize hint = button_->sizeHint();
        return {hint.width() + rightPadding(), hint.height() + 2};
    }

protected:
    void relayout() override
    {
        const QSize hint = button_->sizeHint();
        // The button is centred in what the right padding and one divider pixel leave. In a cell
        // 36 wide with a button 24 wide, an unselected tab has an area of 31 and puts the button
        // at x 4; selected, the area is 29 and x is 3, so the icon shifts slightly left.
        const int area = width() - rightPadding() - 1;
        button_->setGeometry((area - hint.width()) / 2 + 1, (height() - hint.height()) / 2, hint.width(), hint.height());
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        const QColor divider = toQColor(colour(ColourRole::divider));
        // The cell reaches the strip's right edge and covers the divider there, so an unselected
        // tab has to paint its own piece of that line.
        if (!selected_) {
            painter.fillRect(rect(), toQColor(colour(ColourRole::chrome)));
            painter.fillRect(QRect(width() - 1, 0, 1, height()), divider);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        // The half pixel offsets put the one pixel outline on pixel centres, which keeps its
        // straight edges sharp under antialiasing.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, 0, -0.5);
        QPainterPath path;
        // The path starts and ends one pixel beyond the right edge and is not closed. Filling
        // closes it implicitly, but the stroke leaves the right side without a line, so the
        // selected tab runs into the panel beside it.
        path.moveTo(box.right() + 1, box.top());
        path.lineTo(box.left() + kTabRadius, box.top());
        path.arcTo(QRectF(box.left(), box.top(), 2 * kTabRadius, 2 * kTabRadius), 90, 90);
        path.lineTo(box.left(), box.bottom() - kTabRadius);
        path.arcTo(QRectF(box.left(), box.bottom() - 2 * kTabRadius, 2 * kTabRadius, 2 * kTabRadius), 180, 90);
        path.lineTo(box.right() + 1, box.bottom());
        painter.fillPath(path, toQColor(colour(ColourRole::panel)));
        painter.setPen(QPen(divider, 1.0));
        painter.drawPath(path);
    }

private:
    int rightPadding() const { return selected_ ? 6 : 4; }

    IconButton* button_;
    bool selected_ = false;
};

// The column of tab buttons on the chrome colour, with the divider line along its right edge.
class BlenderWorkspace::TabStrip : public KitWidget {
public:
    explicit TabStrip(QWidget* parent = nullptr) : KitWidget(parent) {}
    // Each cell is the tooltip around the button of the same index. The strip positions the cells
    // but measures the buttons, so both arrays must be in the same order.
    void setCells(std::array<QWidget*, kTabCount> cells, std::array<TabButton*, kTabCount> buttons)
    {
        cells_ = cells;
        buttons_ = buttons;
        for (QWidget* cell : cells)
            cell->setParent(this);
    }
    QSize sizeHint() const override { return {kStripWidth, 200}; }

protected:
    void relayout() override
    {
        // With buttons 30 high the tabs start at y 4, 38, 88, 122 and 172: each start is the
        // previous end plus the gap before that tab. Cells keep the padding on the left only and
        // extend to the right edge.
        int y = kStripPadding;
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            y += kGapBefore[i];
            const int h = buttons_[i]->sizeHint().height();
            cells_[i]->setGeometry(kStripPadding, y, width() - kStripPadding, h);
            y += h;
        }
    }
    void paintEvent(QPaintEvent*) override
    {
        if (!maybeTheme())
            return;
        QPainter painter(this);
        painter.fillRect(rect(), toQColor(colour(ColourRole::chrome)));
        painter.fillRect(QRect(width() - 1, 0, 1, height()), toQColor(colour(ColourRole::divider)));
    }

private:
    std::array<QWidget*, kTabCount> cells_{};
    std::array<TabButton*, kTabCount> buttons_{};
};

// The strip and, beside it, the panel of the selected tab; every panel stays made while hidden.
class BlenderWorkspace::TabStack : public KitWidget {
public:
    // Reparenting gives the stack ownership of the strip and the panels, as Qt parents delete
    // their children.
    TabStack(TabStrip* strip, std::array<QWidget*, kTabCount> panels) : strip_(strip), panels_(panels)
    {
        strip->setParent(this);
        for (QWidget* panel : panels)
            panel->setParent(this);
    }
    // Takes an index and hides QWidget::show() within this class. Panels are only made visible or
    // hidden, never destroyed, so their state survives a switch.
    void show(std::size_t index)
    {
        for (std::size_t i = 0; i < panels_.size(); ++i)
            panels_[i]->setVisible(i == index);
        strip_->raise();
    }

protected:
    void relayout() override
    {
        strip_->setGeometry(0, 0, kStripWidth, height());
        // Hidden panels are sized too, so they already fit when their tab is selected. A stack
        // narrower than the strip gives them width 0 instead of a negative one.
        for (QWidget* panel : panels_)
            panel->setGeometry(kStripWidth, 0, std::max(0, width() - kStripWidth), height());
    }

private:
    TabStrip* strip_;
    std::array<QWidget*, kTabCount> panels_;
};

BlenderWorkspace::BlenderWorkspace(const InspectorServices& services, ToolStateProvider& tools, QWidget* canvas,
                                   const std::optional<QString>& fileName, QWidget* hud, QWidget* header,
                                   QWidget* agentPanel, QWidget* parent)
    : KitWidget(parent), selection_(services.selection)
{
    // The callback ignores the id and selects the script tab directly. That also works when the
    // selected script has not changed, a case in which followSelection() leaves the tab alone.
    explorer_ = new ExplorerPanel({services.mapData, services.selection, services.geometry, services.engine},
                                  [this](const std::string&) { selectTab(Tab::script); });
    explorer_->setFileName(fileName);
    for (int i = 0; i < kTabCount; ++i) {
        const Tab tab = static_cast<Tab>(i);
        if (tab == Tab::object)
            panels_[static_cast<std::size_t>(i)] = new ObjectPropertiesPanel(services);
        else if (tab == Tab::canvas && services.canvas)
            panels_[static_cast<std::size_t>(i)] = new BlenderCanvasPanel(*services.canvas, services.mapData, services.files);
        else if (tab == Tab::lines)
            panels_[static_cast<std::size_t>(i)] = new BlenderLinesPanel(services.mapData, services.engine, tools);
        else if (tab == Tab::script)
            panels_[static_cast<std::size_t>(i)] =
                new ScriptEditorPanel({services.mapData, services.selection, services.engine});
        else
            panels_[static_cast<std::size_t>(i)] = agentPanel;
    }
    strip_ = new TabStrip;
    std::array<QWidget*, kTabCount> cells{};
    for (int i = 0; i < kTabCount; ++i) {
        const Tab tab = static_cast<Tab>(i);
        auto* button = new TabButton(kTabs[static_cast<std::size_t>(i)].icon, [this, tab] { selectTab(tab); });
        buttons_[static_cast<std::size_t>(i)] = button;
        const QString label = tabLabel(tab);
        // The label is captured by value because the tooltip's content is made later, after this
        // loop iteration has ended.
        auto* tooltip = new Tooltip(button, [label]() -> QWidget* { return new TooltipContainer(new TextLabel(label)); },
                                    Alignment::bottomCenter(), Alignment::topCenter());
        tooltip->setWaitDuration(kTooltipWait);
        cells[static_cast<std::size_t>(i)] = tooltip;
    }
    strip_->setCells(cells, buttons_);
    stack_ = new TabStack(strip_, panels_);
    shell_ = new StraleShell(canvas, explorer_, stack_, header, hud, this);
    shell_->setInitialSidebarWidth(kInitialSidebarWidth);
    shell_->setMinSidebarWidth(kMinSidebarWidth);
    shell_->setGutterHandleHeight(kGutterHandleHeight);
    // Buttons start unselected, so only the one for the initial tab changes here.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setSelected(static_cast<Tab>(i) == tab_);
    stack_->show(static_cast<std::size_t>(tab_));
    // A selection made before the page counts as the previous one.
    lastScript_ = selection_.selectedScriptId();
    // Records the size and item of the existing selection as the baseline. It cannot switch tabs,
    // since the script was just stored and the object tab is already current.
    followSelection();
    selectionChanges_ = selection_.addListener([this] { followSelection(); });
}

BlenderWorkspace::~BlenderWorkspace() = default;

QString BlenderWorkspace::tabLabel(Tab tab) { return QString::fromLatin1(kTabs[static_cast<std::size_t>(tab)].label); }

void BlenderWorkspace::selectTab(Tab tab)
{
    // The visibility test lets a call for the current tab go on when its panel is hidden, so the
    // panel is shown again.
    if (tab == tab_ && !panels_[static_cast<std::size_t>(tab)]->isHidden())
        return;
    tab_ = tab;
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setSelected(static_cast<Tab>(i) == tab);
    stack_->show(static_cast<std::size_t>(tab));
}

QWidget* BlenderWorkspace::tabButton(Tab tab) const { return buttons_[static_cast<std::size_t>(tab)]->button(); }

QWidget* BlenderWorkspace::tabStrip() const { return strip_; }

void BlenderWorkspace::setFileName(const std::optional<QString>& fileName) { explorer_->setFileName(fileName); }

void BlenderWorkspace::followSelection()
{
    // A script opened anywhere (the explorer, Insert > Script) brings its editor forward.
    const std::optional<std::string>& script = selection_.selectedScriptId();
    // Only a change to another script switches the tab; closing the script is remembered but
    // leaves the tab as it is. This runs before the item rule below, so when both apply in one
    // call the object tab ends up in front.
    if (script != lastScript_) {
        lastScript_ = script;
        if (script)
            selectTab(Tab::script);
    }
    // The signature is the selected items as "kind:id" texts (the open script aside). The rule reads only
    // the previous size and, when that was one, the one item, so nothing of a large selection is copied.
    const IdSet stations = selection_.selectedStationIds();
    const IdSet segments = selection_.selectedSegmentIds();
    const IdSet nodes = selection_.selectedNodeIds();
    const IdSet images = selection_.selectedImageIds();
    const auto& collection = selection_.selectedCollectionId();
    const auto& prefab = selection_.selectedPrefabId();
    const std::size_t size = stations.size() + segments.size() + nodes.size() + images.size() +
                             (collection ? 1 : 0) + (prefab ? 1 : 0);
    std::string single;
    // The kind prefix keeps a station and a node with the same id apart. With a total of one and
    // the other kinds ruled out, the prefab must be set, so the last branch can dereference it.
    if (size == 1) {
        if (const std::string* id = stations.single())
            single = "station:" + *id;
        else if (const std::string* id = segments.single())
            single = "segment:" + *id;
        else if (const std::string* id = nodes.single())
            single = "node:" + *id;
        else if (const std::string* id = images.single())
            single = "image:" + *id;
        else if (collection)
            single = "collection:" + *collection;
        else
            single = "prefab:" + *prefab;
    }
    // Sets of the same size above one may differ, but the rule keeps the tab for them either way.
    if (size == lastSize_ && (size != 1 || single == lastSingle_))
        return;
    // The tab moves when something is selected after nothing, or when one item replaces another.
    // Going from 0 to 3 items or from station a to station b switches; from 1 to 2 or from 3 to 1
    // does not, so extending or reducing a selection keeps the tab the user chose. The counter
    // covers these switches only, not those to the script tab.
    if (size > 0 && (lastSize_ == 0 || (lastSize_ == 1 && size == 1)) && tab_ != Tab::object) {
        ++autoSwitches_;
        selectTab(Tab::object);
    }
    // Stored even when the tab stays, because the next change is judged against this selection.
    // The single item is empty unless the size is one.
    lastSize_ = size;
    lastSingle_ = std::move(single);
}

void BlenderWorkspace::relayout() { shell_->setGeometry(rect()); }

} // namespace vel
