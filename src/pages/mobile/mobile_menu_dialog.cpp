/*
 * Builds the touch menu one view at a time and slides between them. Two optional fields, the
 * section index and the sub-group, decide what is open; the navigation methods change them and
 * call showView, which builds a fresh view from them and makes the old one the leaving view. One
 * animation value drives both the sideways offsets in relayout and the height in sizeHint, and its
 * listener discards the old view when the value reaches 1. Commands go through runAndClose, which
 * closes the dialog before running them.
 */
#include "pages/mobile/mobile_menu_dialog.h"

#include "strale_ui/bounded_scroll_area.h"
#include "strale_ui/button.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/misc.h"
#include "strale_ui/overlay.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/support.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vel {
namespace {

constexpr int kMargin = 10;
constexpr int kTileSpacing = 6;
constexpr int kTileHeight = 72;
constexpr int kTilesPerLine = 3;

IconLabel* smallIcon(std::string_view name, bool muted)
{
    auto* icon = new IconLabel(name);
    icon->setExtension(IconExtension::small);
    // The colour is looked up from the widget's scope when the style is resolved, since the icon
    // has no parent yet when it is built here. Without a theme the colour stays unset.
    if (muted)
        setInheritedIconStyle(icon, [](const QWidget& scope) {
            IconStyle style;
            if (const ThemeData* theme = StraleTheme::maybeOf(&scope))
                style.colour = theme->colourScheme()[ColourRole::mutedForeground];
            return style;
        });
    // The icon lets mouse events through, so a press on it reaches the button it sits in.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
}

// A row of parts side by side with the given gaps; a part marked to stretch takes the free width.
QWidget* row(std::vector<std::pair<QWidget*, int>> partsAndGapsAfter, int stretchIndex = -1)
{
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < partsAndGapsAfter.size(); ++i) {
        layout->addWidget(partsAndGapsAfter[i].first, static_cast<int>(i) == stretchIndex ? 1 : 0);
        if (partsAndGapsAfter[i].second > 0)
            layout->addSpacing(partsAndGapsAfter[i].second);
    }
    // With no stretching part, a trailing stretch takes the free width and keeps the parts
    // together at the left.
    if (stretchIndex < 0)
        layout->addStretch(1);
    // The container must let the mouse through as well as its parts, or presses in the gaps would
    // miss the button.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

TextLabel* label(const QString& text, std::optional<double> size = std::nullopt, std::optional<int> weight = std::nullopt)
{
    auto* l = new TextLabel(text);
    // A size or weight that was not given stays unset in the style.
    TextStyle style;
    style.size = size;
    style.weight = weight;
    l->setStyle(style);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// A tile's content: the icon (when there is one) over the label, centred.
QWidget* tileContent(const std::optional<std::string>& icon, const QString& text)
{
    // An empty icon name counts as no icon, so the label stands alone.
    return new IconOverLabel(icon && !icon->empty() ? smallIcon(*icon, false) : nullptr, label(text, 12.0), 4);
}

// Tiles in lines of three with even spacing; a short last line keeps the tiles' width and starts left.
class TileWrap : public KitWidget {
public:
    TileWrap(std::vector<QWidget*> tiles, int width) : tiles_(std::move(tiles)), width_(width)
    {
        for (QWidget* t : tiles_)
            adoptChild(this, t);
    }
    // With the dialog's 240 pixels of list width this gives (240 - 12) / 3 = 76. The division
    // rounds down, so a line never exceeds the width.
    int tileWidth() const { return (width_ - kTileSpacing * (kTilesPerLine - 1)) / kTilesPerLine; }
    QSize sizeHint() const override
    {
        // Rounds up to whole lines: seven tiles give (7 + 2) / 3 = 3 lines and 3 * 72 + 2 * 6 =
        // 228 pixels. No tiles give no lines, and the separate zero avoids a height of -6.
        const int lines = (static_cast<int>(tiles_.size()) + kTilesPerLine - 1) / kTilesPerLine;
        return {width_, lines == 0 ? 0 : lines * kTileHeight + (lines - 1) * kTileSpacing};
    }

protected:
    void relayout() override
    {
        const int w = tileWidth();
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            const int line = static_cast<int>(i) / kTilesPerLine, column = static_cast<int>(i) % kTilesPerLine;
            tiles_[i]->setGeometry(column * (w + kTileSpacing), line * (kTileHeight + kTileSpacing), w, kTileHeight);
        }
    }

private:
    std::vector<QWidget*> tiles_;
    int width_;
};

QScrollArea* boundedList(QWidget* content) { return new BoundedScrollArea(content, MobileMenuDialog::kMaxListHeight); }

// A kit widget, so that a theme reaches everything in the view as soon as the view is placed in the dialog.
QWidget* column(std::vector<QWidget*> parts)
{
    auto* w = new KitWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* part : parts)
        layout->addWidget(part);
    return w;
}

QWidget* padded(QWidget* child, int left, int top, int right, int bottom)
{
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    layout->addWidget(child);
    return w;
}

} // namespace

MobileMenuDialog::MobileMenuDialog(std::vector<AppMenuGroup> groups, std::function<void()> onSettings,
                                   std::function<void()> close, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : KitWidget(parent), groups_(std::move(groups)), onSettings_(std::move(onSettings)), close_(std::move(close)),
      switch_(std::make_unique<AnimationController>(kSwitchMillis, clock, scheduler))
{
    setFixedWidth(kWidth);
    // Value 1 is the resting state: no slide is running and the first view appears in place.
    switch_->setValue(1.0);
    // Runs as the slide advances. The old view goes before the relayout, so the last step measures
    // and places the current view alone. It is deleted later, because the press that started the
    // slide came from one of its buttons.
    switchListener_ = switch_->addListener([this] {
        if (switch_->value() >= 1.0 && leaving_) {
            leaving_->hide();
            leaving_->deleteLater();
            leaving_ = nullptr;
        }
        updateGeometry();
        relayout();
    });
    showView();
}

MobileMenuDialog::~MobileMenuDialog()
{
    *alive_ = false;
    // The listener uses the views and the layout, so it is detached before the members are
    // destroyed.
    switchListener_.reset();
}

std::vector<AppMenuGroup> MobileMenuDialog::visibleGroups() const
{
    // Section indices count positions in this filtered list, not in groups_. Tiles and showView
    // both go through it, and groups_ stays as constructed, so the indices agree.
    std::vector<AppMenuGroup> visible;
    for (const AppMenuGroup& g : groups_)
        if (g.visible)
            visible.push_back(g);
    return visible;
}

QString MobileMenuDialog::viewKey() const
{
    // The sub-group comes first because the section index stays set beneath it.
    if (subsection_)
        return QStringLiteral("subsection_") + subsection_->label;
    if (sectionIndex_)
        return QString::number(*sectionIndex_);
    return {};
}

std::vector<Button*> MobileMenuDialog::entries() const { return entries_; }

void MobileMenuDialog::openSection(int index)
{
    forward_ = true;
    sectionIndex_ = index;
    // A sub-group left open would take precedence in showView and hide the section.
    subsection_.reset();
    showView();
}

void MobileMenuDialog::openSubsection(const AppMenuGroup& group)
{
    forward_ = true;
    // The section index is kept, so going back from the sub-group returns to the group it was
    // opened from. The group is copied, so the view does not depend on the button that passed it.
    subsection_ = group;
    showView();
}

void MobileMenuDialog::back()
{
    forward_ = false;
    // One level is undone per call: the sub-group if one is open, otherwise the section, which
    // leads to the top view.
    if (subsection_)
        subsection_.reset();
    else
        sectionIndex_.reset();
    showView();
}

// The command is copied first because the reference may point to onSettings_ or into a button's
// handler, which closing can destroy. After close_ no member is used, and an empty command just
// closes the dialog.
void MobileMenuDialog::runAndClose(const std::function<void()>& command)
{
    // The dialog goes first; the command runs right after, in the same press.
    const std::function<void()> run = command;
    if (close_)
        close_();
    if (run)
        run();
}

void MobileMenuDialog::showView()
{
    // A view still leaving from an earlier move goes at once.
    if (leaving_) {
        leaving_->hide();
        leaving_->deleteLater();
    }
    // The height animation starts from the present height, which during an interrupted slide is
    // the in-between one, so the dialog does not jump. The very first view has nothing to start
    // from and uses 0.
    fromHeight_ = height() > 0 && current_ ? height() : 0;
    leaving_ = current_;
    // The old buttons belong to the leaving view and will be deleted with it; the builders below
    // fill the list for the new one.
    entries_.clear();
    QWidget* view = nullptr;
    if (subsection_) {
        view = buildGroupView(*subsection_);
    } else if (sectionIndex_) {
        const std::vector<AppMenuGroup> visible = visibleGroups();
        // An index outside the visible groups builds nothing here and falls back to the top view.
        if (*sectionIndex_ >= 0 && *sectionIndex_ < static_cast<int>(visible.size()))
            view = buildGroupView(visible[static_cast<std::size_t>(*sectionIndex_)]);
    }
    if (!view)
        view = buildTopView();
    current_ = view;
    view->setParent(this);
    // Qt hides a widget when its parent changes, so the view has to be shown explicitly.
    view->show();
    // The slide runs only when there is a view to slide away; otherwise the value is put straight
    // at its end.
    if (leaving_) {
        switch_->setValue(0.0);
        switch_->forward();
    } else {
        switch_->setValue(1.0);
    }
    updateGeometry();
    relayout();
}

QWidget* MobileMenuDialog::buildTopView()
{
    std::vector<QWidget*> tiles;
    const std::vector<AppMenuGroup> visible = visibleGroups();
    for (std::size_t i = 0; i < visible.size(); ++i) {
        // The captured i is a position in the visible list, which is the index openSection
        // expects.
        auto* tile = new OutlineButton(tileContent(visible[i].icon, visible[i].label),
                                       [this, i] { openSection(static_cast<int>(i)); }, nullptr, std::nullopt,
                                       ButtonDensity::compactDensity());
        entries_.push_back(tile);
        tiles.push_back(tile);
    }
    auto* wrap = new TileWrap(tiles, kWidth - 2 * kMargin);
    QScrollArea* list = boundedList(padded(wrap, kMargin, kMargin, kMargin, kMargin));

    // The label at index 1 takes the free width, so icon and text start at the left of the button.
    auto* settings = new OutlineButton(row({{smallIcon("settings", false), 10}, {label(QStringLiteral("Settings")), 0}}, 1),
                                       [this] { runAndClose(onSettings_); }, nullptr, Alignment::centerLeft());
    settings->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    entries_.push_back(settings);
    // Settings sits outside the scrolling list and stays in reach however many tiles there are.
    return column({list, new Divider, padded(settings, kMargin, kMargin, kMargin, kMargin)});
}

QWidget* MobileMenuDialog::buildGroupView(const AppMenuGroup& group)
{
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    layout->setContentsMargins(kMargin, 0, kMargin, 0);
    layout->setSpacing(0);
    for (const AppMenuItem& item : group.visibleChildren()) {
        QWidget* entry = nullptr;
        if (const auto* action = item.as<AppMenuAction>()) {
            std::vector<std::pair<QWidget*, int>> parts;
            if (action->icon)
                parts.push_back({smallIcon(*action->icon, true), 10});
            parts.push_back({label(action->label), 0});
            // The command is copied into the handler, since the group walked here may be a local
            // of showView while the button lives on.
            const std::function<void()> command = action->onSelected;
            // An item without a command hands the button an empty handler, so pressing it does not
            // close the dialog.
            auto* button = new GhostButton(row(parts), command ? std::function<void()>([this, command] { runAndClose(command); })
                                                               : std::function<void()>(),
                                           nullptr, Alignment::centerLeft());
            entries_.push_back(button);
            entry = button;
        } else if (const auto* check = item.as<AppMenuCheck>()) {
            // The alternative label is used only when the item is checked and has one; otherwise
            // the plain label stays.
            const QString text = check->checked && check->checkedLabel ? *check->checkedLabel : check->label;
            const std::function<void()> command = check->onSelected;
            auto* button = new GhostButton(
                row({{smallIcon(check->checked ? "square-check" : "square", true), 10}, {label(text), 0}}),
                command ? std::function<void()>([this, command] { runAndClose(command); }) : std::function<void()>(),
                nullptr, Alignment::centerLeft());
            entries_.push_back(button);
            entry = button;
        } else if (const auto* sub = item.as<AppMenuGroup>()) {
            std::vector<std::pair<QWidget*, int>> parts;
            if (sub->icon)
                parts.push_back({smallIcon(*sub->icon, true), 10});
            // The label's position is 1 after an icon and 0 without one; stretching it pushes the
            // chevron to the right edge.
            const int stretch = static_cast<int>(parts.size());
            parts.push_back({label(sub->label), 0});
            parts.push_back({smallIcon("chevron-right", true), 0});
            // The handler owns its copy of the sub-group, because the item it came from may be
            // gone by the time of the press.
            const AppMenuGroup opened = *sub;
            auto* button = new GhostButton(row(parts, stretch), [this, opened] { openSubsection(opened); }, nullptr,
                                           Alignment::centerLeft());
            entries_.push_back(button);
            entry = button;
        } else if (const auto* separator = item.as<AppMenuSeparator>()) {
            // A hidden separator leaves entry null, so it adds no row.
            if (separator->visible)
                entry = new Divider;
        }
        if (entry)
            layout->addWidget(entry);
    }
    QScrollArea* list = boundedList(rows);

    auto* backButton = new SecondaryButton(
        row({{smallIcon("chevron-left", true), 8}, {label(group.label, std::nullopt, 600), 0}}), [this] { back(); });
    // Added after the rows, which keeps the list in the order the view shows them.
    entries_.push_back(backButton);
    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    footerLayout->addWidget(backButton);
    footerLayout->addStretch(1);
    return column({list, new Divider, footer});
}

QSize MobileMenuDialog::sizeHint() const
{
    const int target = current_ ? current_->sizeHint().height() : 0;
    if (!leaving_)
        return {kWidth, target};
    const double t = curves::easeInOut.transform(switch_->value());
    // The height moves with the eased slide: from 300 to a target of 200, an eased value of 0.5
    // gives 250.
    return {kWidth, static_cast<int>(std::lround(fromHeight_ + (target - fromHeight_) * t))};
}

bool MobileMenuDialog::event(QEvent* event)
{
    // A view whose content grew (its theme arrived) changes the dialog's height.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return KitWidget::event(event);
}

void MobileMenuDialog::relayout()
{
    const double t = curves::easeInOut.transform(switch_->value());
    const int w = width();
    if (current_) {
        // Going forward, the new view enters from the right as the old one leaves to the left;
        // going back mirrors this. At width 260 and an eased value of 0.25 the new view is at 195
        // and the old one at -65, so their edges meet.
        const int offset = leaving_ ? static_cast<int>(std::lround((1.0 - t) * w)) : 0;
        current_->setGeometry(forward_ ? offset : -offset, 0, w, current_->sizeHint().height());
    }
    if (leaving_) {
        const int offset = static_cast<int>(std::lround(t * w));
        leaving_->setGeometry(forward_ ? -offset : offset, 0, w, leaving_->sizeHint().height());
    }
}

DialogRoute* showMobileMenuDialog(QWidget* context, std::vector<AppMenuGroup> groups, std::function<void()> onSettings)
{
    return showDialog(context, [groups = std::move(groups), onSettings = std::move(onSettings)](DialogRoute& route) {
        // The guarded pointer turns null when the route is destroyed, so a late close request does
        // nothing.
        QPointer<DialogRoute> open(&route);
        auto* menu = new MobileMenuDialog(groups, onSettings, [open] {
            if (open)
                open->close();
        });
        return static_cast<QWidget*>(new AlertDialog(menu, std::nullopt, {}, {}, EdgeInsets{}));
    });
}

} // namespace vel
