/*
 * Lays tool cells out in button groups inside one body widget and keeps them in step with the
 * active tool, the host's config and the slide animation. setConfig compares the new config with
 * the old and either rebuilds the rows or only restyles cells, while an animation tick just moves
 * the rows through Body::place and placeRows. Pressing a tool cell goes to the tool provider,
 * whose listener then calls refreshLooks, so a cell does not set its own look. Presses on the
 * other cells are reported through the callbacks in config_. The rows are children of the body, so
 * the body has to exist before buildRows runs.
 */
#include "pages/map/widgets/mobile_toolbar.h"

#include "pages/map/widgets/tool_look.h"
#include "provider/tool_state.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/misc.h"
#include "strale_ui/text_label.h"

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

constexpr double kIconSize = 18.0;
constexpr int kIconGap = 5;
constexpr double kLabelSize = 11.0;
// Wide enough for the labels at 11 px when the bar is given less than its cells ask for.
constexpr int kCellMinWidth = 52;

const BoxShadow kBarShadow{0x26000000, 4.0, 2.0, {}};

// Icon over label, centred: the content of every cell.
QWidget* cellContent(std::string_view icon, const QString& text, double scale)
{
    auto* glyph = new IconLabel(icon);
    glyph->setExplicitSize(kIconSize * scale);
    auto* label = new TextLabel(text);
    TextStyle style;
    style.size = kLabelSize * scale;
    label->setStyle(style);
    // The gap must be whole pixels, so it is rounded after scaling: at 0.8 it is 4, while the icon
    // and label keep their fractional sizes, 14.4 and 8.8.
    return new IconOverLabel(glyph, label, static_cast<int>(std::lround(kIconGap * scale)));
}

// The primary variance marks a cell as selected. refreshLooks reads the variance back from the
// cell to learn its present state, so no separate flag is kept.
ButtonStyle cellStyle(bool primary, double scale)
{
    ButtonStyle style(primary ? ButtonVariance::primary : ButtonVariance::ghost, scale, ButtonDensity::compactDensity());
    style.rectangular = true;
    return style;
}

// Cells share the row's width by expanding, but do not go below the scaled minimum: 52 at 0.8 is
// 41.6, rounded to 42.
void shapeCell(Button* cell, bool tabFocusable, double scale)
{
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    cell->setMinimumWidth(static_cast<int>(std::lround(kCellMinWidth * scale)));
    cell->setAlignment(Alignment::center());
    cell->setTabFocusable(tabFocusable);
}

} // namespace

// Holds the rows: the desktop row filling it, or the two touch rows side by side at their slide offsets
// (whatever lies outside is clipped by the bar).
class MobileToolbar::Body : public KitWidget {
public:
    explicit Body(MobileToolbar& bar) : bar_(bar) {}
    void place() { relayout(); }
    // Seven cells is the longest row, the desktop one with Menu. At scale 1 this asks for 364 by
    // 68, at 0.8 for 291 by 54.
    QSize sizeHint() const override
    {
        const double scale = bar_.config_.scale;
        return {static_cast<int>(std::lround(kCellMinWidth * 7 * scale)),
                static_cast<int>(std::lround(kCellHeight * scale))};
    }

protected:
    // The bar holds the row pointers and the slide, so the body passes its layout on. Resizes and
    // animation ticks then share one placement routine.
    void relayout() override { bar_.placeRows(); }

private:
    MobileToolbar& bar_;
};

MobileToolbar::MobileToolbar(ToolStateProvider& tools, Config config, Clock& clock, Scheduler& scheduler,
                             QWidget* parent)
    : OutlinedContainer(nullptr, parent), tools_(tools), config_(std::move(config)),
      ctrl_(std::make_unique<AnimationController>(kSlideMillis, clock, scheduler))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setClipBehavior(ClipBehavior::antiAlias);
    setShadow(kBarShadow);
    // Set before the listener is added, so a bar created with showMore opens on its second row
    // without sliding there.
    ctrl_->setValue(config_.showMore ? 1.0 : 0.0);
    ctrlListener_ = ctrl_->addListener([this] {
        if (body_)
            body_->place();
    });
    toolListener_ = tools_.addListener([this] { refreshLooks(); });
    // The body comes before buildRows, which parents the rows to it. The animation listener above
    // tests body_ because it is registered while the pointer is still null.
    body_ = new Body(*this);
    setChild(body_);
    buildRows();
}

MobileToolbar::~MobileToolbar() = default;

double MobileToolbar::slideValue() const { return ctrl_->value(); }

// Both offsets use the same eased value, so the rows stay exactly one bar width apart: when the
// curve gives 0.25 they are at -0.25 and 0.75.
double MobileToolbar::mainSlide() const { return -curves::easeInOut.transform(ctrl_->value()); }

double MobileToolbar::moreSlide() const { return 1.0 - curves::easeInOut.transform(ctrl_->value()); }

void MobileToolbar::setConfig(Config config)
{
    // All comparisons come before config is moved into config_. The shape is compared with what
    // the rows were last built from, and for onMenu only its presence counts, since two
    // std::function objects cannot be compared.
    const bool moreChanged = config.showMore != config_.showMore;
    const bool linesChanged = config.linesOpen != config_.linesOpen;
    const bool shapeChanged = static_cast<bool>(config.onMenu) != builtWithMenu_ || config.desktop != builtDesktop_ ||
                              config.scale != builtScale_;
    config_ = std::move(config);
    if (moreChanged) {
        // A press already started the slide; the host's flag then finds it moving the right way.
        if (config_.showMore && ctrl_->value() < 1.0 && ctrl_->status() != AnimationStatus::forward)
            ctrl_->forward();
        else if (!config_.showMore && ctrl_->value() > 0.0 && ctrl_->status() != AnimationStatus::reverse)
            ctrl_->reverse();
    }
    // The host hands its flags back at every build (a pan included): only a change restyles cells.
    if (shapeChanged)
        buildRows();
    else if (linesChanged)
        refreshLooks();
}

void MobileToolbar::pressTool(MapTool tool) { pressToolButton(tools_, tool); }

// Replaces all rows and cells with the form that config_ asks for, and records the settings used
// so that setConfig can tell when the rows are out of date. Cells are created unselected; the
// calls at the end give them their looks and positions.
void MobileToolbar::buildRows()
{
    // A row may be rebuilt from inside one of its cells' presses: the old ones go after it returns.
    for (ButtonGroup* row : {firstRow_, secondRow_, desktopRow_})
        if (row) {
            // deleteLater keeps the old row alive until control is back in the event loop, so it
            // is hidden at once to keep it from showing beside its replacement.
            row->hide();
            row->deleteLater();
        }
    // Only one form is built below, so the pointers of the other must stay null; placeRows and
    // cellsOf depend on that.
    firstRow_ = secondRow_ = desktopRow_ = nullptr;
    // These lists hold plain pointers into the old rows. refreshLooks would follow them after the
    // cells are deleted if they were not emptied here.
    toolCells_.clear();
    linesCells_.clear();
    builtWithMenu_ = static_cast<bool>(config_.onMenu);
    builtDesktop_ = config_.desktop;
    builtScale_ = config_.scale;
    const bool tabFocusable = config_.desktop;
    const double scale = config_.scale;

    // The toggle's own bool is ignored: the cell is listed in toolCells_, and refreshLooks selects
    // it by comparing its tool with the active one.
    const auto toolCell = [&](MapTool tool) -> QWidget* {
        const ToolLook look = toolLook(tool);
        auto* cell = new Toggle(cellContent(look.icon, look.label, scale), false, [this, tool](bool) { pressTool(tool); },
                                cellStyle(false, scale));
        shapeCell(cell, tabFocusable, scale);
        toolCells_.push_back({cell, tool});
        return cell;
    };
    // Action cells are not put in a list, so refreshLooks leaves them in the ghost look they start
    // with.
    const auto actionCell = [&](std::string_view icon, const QString& label, std::function<void()> press) -> QWidget* {
        auto* cell = new Button(cellContent(icon, label, scale), cellStyle(false, scale), std::move(press));
        shapeCell(cell, tabFocusable, scale);
        return cell;
    };
    const auto blankCell = [&]() -> QWidget* {
        auto* cell = new Button(nullptr, cellStyle(false, scale));
        shapeCell(cell, tabFocusable, scale);
        return cell;
    };
    // A press only tells the host. The look changes once the host hands back a new linesOpen
    // through setConfig.
    const auto linesCell = [&]() -> QWidget* {
        auto* cell = new Toggle(cellContent("route", QStringLiteral("Lines"), scale), false,
                                [this](bool) {
                                    if (config_.onToggleLines)
                                        config_.onToggleLines();
                                },
                                cellStyle(false, scale));
        shapeCell(cell, tabFocusable, scale);
        linesCells_.push_back(cell);
        return cell;
    };
    const auto divider = [] { return static_cast<QWidget*>(new VerticalDivider); };
    const auto menuCells = [&](std::vector<QWidget*>& cells) {
        if (!config_.onMenu)
            return;
        // The handler is looked up in config_ at the press instead of being copied into the cell,
        // so a replaced callback takes effect without a rebuild.
        cells.push_back(actionCell("menu", QStringLiteral("Menu"), [this] {
            if (config_.onMenu)
                config_.onMenu();
        }));
        cells.push_back(divider());
    };

    if (config_.desktop) {
        std::vector<QWidget*> cells;
        menuCells(cells);
        for (MapTool tool : {MapTool::select, MapTool::line, MapTool::station, MapTool::bevel, MapTool::delete_})
            cells.push_back(toolCell(tool));
        cells.push_back(divider());
        cells.push_back(linesCell());
        desktopRow_ = new ButtonGroup(cells, Qt::Horizontal, true, body_);
    } else {
        std::vector<QWidget*> first;
        menuCells(first);
        for (MapTool tool : {MapTool::select, MapTool::line, MapTool::station, MapTool::delete_})
            first.push_back(toolCell(tool));
        first.push_back(divider());
        // The slide starts before the callback, so a host that calls setConfig from inside it
        // finds the animation already running forward and does not start it again.
        first.push_back(actionCell("ellipsis", QStringLiteral("More"), [this] {
            ctrl_->forward();
            if (config_.onMoreChanged)
                config_.onMoreChanged(true);
        }));
        firstRow_ = new ButtonGroup(first, Qt::Horizontal, true, body_);

        // With its three blanks this row has six cells (Back, bevel, the blanks, Lines), as many
        // as the first row has with Menu.
        std::vector<QWidget*> second;
        second.push_back(actionCell("chevron-left", QStringLiteral("Back"), [this] {
            ctrl_->reverse();
            if (config_.onMoreChanged)
                config_.onMoreChanged(false);
        }));
        second.push_back(divider());
        second.push_back(toolCell(MapTool::bevel));
        second.push_back(divider());
        // Blanks keep the second row's cells as wide as the first row's.
        for (int i = 0; i < 3; ++i) {
            second.push_back(blankCell());
            second.push_back(divider());
        }
        second.push_back(linesCell());
        secondRow_ = new ButtonGroup(second, Qt::Horizontal, true, body_);
    }
    for (ButtonGroup* row : {firstRow_, secondRow_, desktopRow_})
        if (row)
            row->show();
    refreshLooks();
    placeRows();
}

void MobileToolbar::refreshLooks()
{
    const MapTool active = tools_.activeTool();
    const auto restyle = [this](Button* cell, bool primary) {
        // Cells already in the right look are skipped, so a tool change touches just the cell that
        // loses the selection and the one that gains it. The cast holds only because toolCells_
        // and linesCells_ are filled with Toggle objects; a plain Button must not be added to
        // them.
        if ((cell->style().variance == ButtonVariance::primary) != primary)
            static_cast<Toggle*>(cell)->setToggleStyle(cellStyle(primary, config_.scale));
    };
    for (const ToolCell& cell : toolCells_)
        restyle(cell.button, cell.tool == active);
    for (Button* cell : linesCells_)
        restyle(cell, config_.linesOpen);
}

// Each row takes the body's full size, and only x changes during a slide. With a body 400 wide and
// an eased value of 0.25, the first row is at -100 and the second at 300.
void MobileToolbar::placeRows()
{
    if (!body_)
        return;
    const int w = body_->width(), h = body_->height();
    if (desktopRow_)
        desktopRow_->setGeometry(0, 0, w, h);
    if (firstRow_)
        firstRow_->setGeometry(static_cast<int>(std::lround(mainSlide() * w)), 0, w, h);
    if (secondRow_)
        secondRow_->setGeometry(static_cast<int>(std::lround(moreSlide() * w)), 0, w, h);
}

namespace {

// Keeps the row's order and drops the dividers, which are not Buttons; blank cells are included. A
// row that the current form lacks gives an empty list.
std::vector<Button*> cellsOf(const ButtonGroup* row)
{
    std::vector<Button*> cells;
    if (!row)
        return cells;
    for (const auto& child : row->children())
        if (auto* button = qobject_cast<Button*>(child.data()))
            cells.push_back(button);
    return cells;
}

} // namespace

std::vector<Button*> MobileToolbar::firstRowCells() const { return cellsOf(firstRow_); }

std::vector<Button*> MobileToolbar::secondRowCells() const { return cellsOf(secondRow_); }

std::vector<Button*> MobileToolbar::desktopRowCells() const { return cellsOf(desktopRow_); }

} // namespace vel
