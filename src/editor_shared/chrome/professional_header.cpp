/*
 * Lays out and paints a title bar with, on request, a row of tool buttons below it. The bar's
 * height is worked out from three size hints, and the size hint, the layout and the painting all
 * start from that one value, so the painted lines fall in the gaps left for them. A press on a
 * tool button goes to the shared tool state, and the notification of its change comes back to
 * restyle the buttons. The buttons' look therefore follows the active tool, however that was
 * chosen.
 */
#include "editor_shared/chrome/professional_header.h"

#include "editor_shared/chrome/header_perf_metrics.h"
#include "editor_shared/chrome/header_title_box.h"
#include "pages/map/widgets/tool_look.h"
#include "pages/map/widgets/window_controls.h"
#include "provider/tool_state.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/misc.h"
#include "strale_ui/surface.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/support.h"
#include "strale_ui/theme/typography.h"
#include "strale_ui/tooltip.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vel {

static_assert(ProfessionalHeader::kTitleWidth == HeaderTitleBox::kWidth, "the title box is laid out at its own width");
namespace {

constexpr int kMenuPadY = 2;
constexpr int kToolRowLeft = 12;
constexpr int kToolRowPadY = 4;
constexpr int kToolIconGap = 6;
constexpr double kToolLabelSize = 12.0;
constexpr double kToolRowRadius = 6.0;

// A tool button's content: icon, gap, label, as tall as the button.
class ToolContent : public KitWidget {
public:
    ToolContent(std::string_view icon, const QString& label) : icon_(new IconLabel(icon, this)), label_(new TextLabel(label, this))
    {
        icon_->setExtension(IconExtension::small);
        TextStyle style;
        style.size = kToolLabelSize;
        label_->setStyle(style);
    }
    // Takes the button's border and padding off the fixed height, so content and chrome together
    // come to it: with 1 px of border above and below and no vertical padding, the chrome is 2 and
    // the content asks for 28. Without a theme or a Button as parent the chrome counts as 0.
    QSize sizeHint() const override
    {
        // The button around it is kToolButtonHeight tall, whatever its look's outline and padding.
        int chrome = 0;
        if (const auto* button = qobject_cast<const Button*>(parentWidget()); button && maybeTheme()) {
            const EdgeInsets b = button->currentDecoration().borderInsets();
            const EdgeInsets p = button->currentPadding();
            // Rounded once, after the sum: two borders of 0.5 px make 1, where rounding them one
            // by one would make 2.
            chrome = static_cast<int>(std::lround(b.top + b.bottom + p.top + p.bottom));
        }
        return {icon_->sizeHint().width() + kToolIconGap + label_->sizeHint().width(),
                ProfessionalHeader::kToolButtonHeight - chrome};
    }

protected:
    void relayout() override
    {
        const QSize icon = icon_->sizeHint();
        const QSize label = label_->sizeHint();
        icon_->setGeometry(0, (height() - icon.height()) / 2, icon.width(), icon.height());
        label_->setGeometry(icon.width() + kToolIconGap, (height() - label.height()) / 2, label.width(), label.height());
    }

private:
    IconLabel* icon_;
    TextLabel* label_;
};

// The two looks differ in their variance alone, which lets restyleTools() compare that one field
// to tell whether a button is up to date.
ButtonStyle toolStyle(bool active)
{
    ButtonStyle style(active ? ButtonVariance::primary : ButtonVariance::ghost, 1.0, ButtonDensity::compactDensity(), false,
                      EdgeInsets{10, 0, 10, 0});
    style.rectangular = true;
    return style;
}

// The digit of a tool's default shortcut, as its tooltip shows it (a rebinding does not change it).
QString toolKey(MapTool tool)
{
    switch (tool) {
    case MapTool::select:
        return QStringLiteral("1");
    case MapTool::line:
        return QStringLiteral("2");
    case MapTool::station:
        return QStringLiteral("3");
    case MapTool::bevel:
        return QStringLiteral("4");
    case MapTool::delete_:
    case MapTool::none:
        break;
    }
    return QStringLiteral("5");
}

// The order of the row, and also the key to toolButtons_: restyleTools() pairs the two by index,
// so the buttons must be created in this order with none left out.
constexpr MapTool kRowTools[] = {MapTool::select, MapTool::line, MapTool::station, MapTool::bevel, MapTool::delete_};

} // namespace

// dragArea_ has to stay declared before metrics_ and metricsDivider_ in the class: members are
// initialised in declaration order, and these two take it as their parent.
ProfessionalHeader::ProfessionalHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                                       const std::optional<QString>& fileDisplayName, bool includeToolbar, QWidget* parent)
    : WindowHeader(parent), tools_(services.tools),
      menuBar_(new InAppMenuBar(std::move(buildMenu), services.menuSources, this)),
      dragArea_(new WindowDragArea(services.window, this)),
      metrics_(new HeaderPerfMetrics(services.scheduler, services.memory, 400, dragArea_)),
      metricsDivider_(new VerticalDivider(dragArea_)),
      titleBox_(new HeaderTitleBox(services.window, {400, 0.0, ColourRole::border}, this)),
      controlsDivider_(new VerticalDivider(this)), controls_(new WindowControls(services.window, std::nullopt, 1.0, this))
{
    setFileTitle(fileDisplayName);
    if (includeToolbar) {
        std::vector<QWidget*> cells;
        for (MapTool tool : kRowTools) {
            const ToolLook look = toolLook(tool);
            // The toggle's own on or off value is ignored, and the tool is captured by value
            // because the loop variable is gone by the time of a press.
            auto* button = new Toggle(new ToolContent(look.icon, look.label), false,
                                      [this, tool](bool) { pressToolButton(tools_, tool); }, toolStyle(false));
            button->setTabFocusable(false);
            toolButtons_.push_back(button);
            cells.push_back(new Tooltip(button, [tool]() -> QWidget* {
                return new TooltipContainer(new KeyboardDisplay({KeyboardDisplay::Key(toolKey(tool))}));
            }));
        }
        auto* box = new OutlinedContainer(new ButtonGroup(cells));
        box->setBorderRadius(BorderRadius::circular(kToolRowRadius));
        box->setClipBehavior(ClipBehavior::antiAlias);
        // The box was made without a parent. Adopting it places it inside the header and has it
        // deleted with the header.
        box->setParent(this);
        toolRow_ = box;
        // The buttons were all created with the inactive look, and the listener reports later
        // changes only, so the tool that is active now has to be applied once by hand.
        restyleTools();
        toolChanges_ = tools_.addListener([this] { restyleTools(); });
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ProfessionalHeader::~ProfessionalHeader() = default;

// Touches just the buttons whose look is out of date: going from select to line restyles two of
// the five. With MapTool::none active no entry matches, so the whole row turns ghost.
void ProfessionalHeader::restyleTools()
{
    const MapTool active = tools_.activeTool();
    for (std::size_t i = 0; i < toolButtons_.size(); ++i) {
        const bool primary = kRowTools[i] == active;
        if ((toolButtons_[i]->style().variance == ButtonVariance::primary) != primary)
            toolButtons_[i]->setToggleStyle(toolStyle(primary));
    }
}

void ProfessionalHeader::setFileTitle(const std::optional<QString>& name)
{
    // Never a mark for unsaved changes here.
    titleBox_->setText(name && !name->isEmpty() ? *name : QStringLiteral("Untitled"));
}

QString ProfessionalHeader::fileTitle() const { return titleBox_->text(); }

int ProfessionalHeader::titleBarHeight() const
{
    return std::max({controls_->sizeHint().height(), menuBar_->sizeHint().height() + 2 * kMenuPadY,
                     metrics_->sizeHint().height()});
}

// One pixel is added for the bottom border; the tool row adds its divider pixel and the padding
// above and below. With a bar of 32 and a row of 32 that is 32 + 1 + 1 + 8 + 32 = 74. The width is
// nominal, as the size policy expands horizontally.
QSize ProfessionalHeader::sizeHint() const
{
    int height = titleBarHeight() + 1;
    if (toolRow_)
        height += 1 + 2 * kToolRowPadY + toolRow_->sizeHint().height();
    return {800, height};
}

void ProfessionalHeader::relayout()
{
    const int bar = titleBarHeight();
    layoutHeaderBarRow({menuBar_, dragArea_, metrics_, metricsDivider_, titleBox_, controlsDivider_, controls_}, width(),
                       bar);
    if (toolRow_) {
        const QSize row = toolRow_->sizeHint();
        // Continues the sum in sizeHint(): for a bar of 32 the divider is painted at y 32 and the
        // row starts at 37. A row 32 tall ends at 69, and 4 px of padding lead to the border at
        // 73. Change both methods together.
        toolRow_->setGeometry(kToolRowLeft, bar + 1 + kToolRowPadY, row.width(), row.height());
    }
}

void ProfessionalHeader::paintEvent(QPaintEvent*)
{
    // The fills below take their colours from the theme, so nothing is painted until there is one.
    if (!maybeTheme())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(colour(ColourRole::background)));
    if (toolRow_)
        painter.fillRect(QRect(0, titleBarHeight(), width(), 1), toQColor(colour(ColourRole::divider)));
    painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(colour(ColourRole::border)));
}

ProfessionalHeader* buildProfessionalHeader(const HeaderServices& services, InAppMenuBar::MenuDefinition buildMenu,
                                            const std::optional<QString>& fileDisplayName, bool includeToolbar)
{
    // Created without a parent, so the caller owns the header until it gives it one.
    return new ProfessionalHeader(services, std::move(buildMenu), fileDisplayName, includeToolbar);
}

} // namespace vel
