/*
 * Places a navigation rail, a painted divider line and a clipped, scrolled page side by side.
 * setPages hands its entries to buildRail, which makes the rail's widgets; a press goes out
 * through onSelect_, and the selection moves once the caller comes back through setPages. Geometry
 * is set in relayout, which layout requests from the rail and the viewport lead back to, so a
 * changed width or page height is picked up there.
 */
#include "widgets/settings_frame.h"

#include "models/color.h"
#include "rendering/canvas/paint.h"
#include "strale_ui/icon_label.h"
#include "strale_ui/misc.h"
#include "strale_ui/navigation.h"
#include "strale_ui/surface.h"

#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace vel {
namespace {

constexpr int kDividerWidth = 1;

// Clips the scrolled page to the area beside the rail; a new height of the page reaches the frame.
class PageViewport : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The page sits in the viewport without a layout, so its request would stop here;
    // updateGeometry passes it on to the frame, whose own event handler lays out again.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QWidget::event(event);
    }
};

// Empty room above the rail's first entry.
class RailGap : public QWidget {
public:
    explicit RailGap(int height) : height_(height) {}
    QSize sizeHint() const override { return {0, height_}; }

private:
    int height_;
};

} // namespace

Argb settingsDividerColour(const ColourScheme& scheme)
{
    return lerpColor(Color(scheme[ColourRole::border]), Color(scheme[ColourRole::foreground]), 0.1).argb;
}

SettingsFrame::SettingsFrame(Options options, QWidget* parent) : KitWidget(parent), options_(options)
{
    rail_ = new NavigationRail(this);
    rail_->setExpandedWidth(150.0);
    rail_->setCollapsedWidth(50.0);
    rail_->setPadding(EdgeInsets{options_.railSideInset, options_.railVerticalInset, options_.railSideInset,
                                 options_.railVerticalInset});
    rail_->setAlignment(NavigationRailAlignment::start);
    rail_->setLabelPosition(NavigationLabelPosition::end);
    viewport_ = new PageViewport(this);
    buildRail();
}

void SettingsFrame::buildRail()
{
    std::vector<QWidget*> entries;
    if (options_.gapAboveSlot)
        entries.push_back(new RailGap(10));
    // Entries are made inside the rail, so they have its theme from the start.
    auto* collapse = new IconContainer("panel-left", 0x00000000u, rail_);
    collapse->icon()->setExtension(IconExtension::medium);
    slot_ = new NavigationSlot(collapse, QStringLiteral("Collapse"), [this] {
        railExpanded_ = !railExpanded_;
        rail_->setExpanded(railExpanded_);
        rebuild();
    }, Alignment::center(), rail_);
    entries.push_back(slot_);
    // The colour used is remembered for relayout to compare. Without a theme it stays empty, which
    // differs from any colour, so the first relayout with a theme builds the rail again and the
    // grey goes.
    const ThemeData* t = maybeTheme();
    dividerColour_ = t ? std::optional<Argb>(settingsDividerColour(t->colourScheme())) : std::nullopt;
    entries.push_back(new NavigationDivider(dividerColour_.value_or(0xFF808080u), rail_));
    std::vector<QWidget*> group;
    // items_ runs parallel to pages_: item i belongs to page i, which setPages and item() rely on.
    items_.clear();
    for (const SettingsPageEntry& page : pages_) {
        const QString label = page.label;
        auto* item = new NavigationItem(page.icon, label, label == selected_, [this, label](bool) {
            // A press on the page already shown changes nothing.
            if (label != selected_ && onSelect_)
                onSelect_(label);
        }, rail_);
        items_.emplace_back(item);
        group.push_back(item);
    }
    entries.push_back(new NavigationGroup(QStringLiteral("Categories"), std::move(group), rail_));
    rail_->setEntries(std::move(entries));
}

void SettingsFrame::setPages(const std::vector<SettingsPageEntry>& pages, const QString& selected,
                             std::function<void(const QString&)> onSelect)
{
    onSelect_ = std::move(onSelect);
    const bool same = pages.size() == pages_.size() &&
                      std::equal(pages.begin(), pages.end(), pages_.begin(), [](const auto& a, const auto& b) {
                          return a.label == b.label && a.icon == b.icon;
                      });
    selected_ = selected;
    if (!same) {
        pages_ = pages;
        buildRail();
        return;
    }
    // With the same labels and icons the items stay and just their marks change, so a press whose
    // handler calls setPages does not replace the item being pressed.
    for (std::size_t i = 0; i < items_.size() && i < pages_.size(); ++i)
        if (items_[i])
            items_[i]->setSelected(pages_[i].label == selected_);
}

NavigationItem* SettingsFrame::item(const QString& label) const
{
    for (std::size_t i = 0; i < items_.size() && i < pages_.size(); ++i)
        if (pages_[i].label == label)
            return items_[i];
    return nullptr;
}

void SettingsFrame::setPage(QWidget* page)
{
    // The same page set again keeps its scroll position; a different one replaces it and starts at
    // the top.
    if (page_ == page)
        return;
    delete page_;
    page_ = page;
    offset_ = 0;
    adoptChild(viewport_, page_);
    rebuild();
}

int SettingsFrame::maxOffset() const
{
    if (!page_)
        return 0;
    // A page 520 px high in a viewport of 300 can scroll by 220. A shorter page gives 0, never a
    // negative bound, as std::clamp needs.
    return std::max(0, page_->sizeHint().height() - viewport_->height());
}

void SettingsFrame::scrollTo(int offset)
{
    offset_ = std::clamp(offset, 0, maxOffset());
    relayout();
}

QSize SettingsFrame::sizeHint() const
{
    const int pageWidth = page_ ? page_->sizeHint().width() : 0;
    return {static_cast<int>(rail_->currentWidth()) + kDividerWidth + pageWidth, options_.height};
}

QSize SettingsFrame::minimumSizeHint() const { return {0, options_.height}; }

QRect SettingsFrame::pageArea() const
{
    // Reads the rail's actual width, so relayout must place the rail first. A rail of 50 in a
    // frame of 400 leaves 349 from x = 51.
    const int left = rail_->width() + kDividerWidth;
    return {left, 0, std::max(0, width() - left), height()};
}

void SettingsFrame::relayout()
{
    if (const ThemeData* t = maybeTheme()) {
        rail_->setBackgroundColor(t->colourScheme()[ColourRole::secondary]);
        // Made before the frame had a theme (or under another one): the rail's divider takes its colour.
        if (dividerColour_ != settingsDividerColour(t->colourScheme()))
            buildRail();
    }
    rail_->setGeometry(0, 0, static_cast<int>(rail_->currentWidth()), height());
    viewport_->setGeometry(pageArea());
    if (page_) {
        // After a resize or a shorter page the old offset may lie past the end. The clamp follows
        // the viewport's geometry because maxOffset reads its height. An offset of 100 puts the
        // page at y = -100.
        offset_ = std::clamp(offset_, 0, maxOffset());
        page_->setGeometry(0, -offset_, viewport_->width(), std::max(viewport_->height(), page_->sizeHint().height()));
    }
    update();
}

void SettingsFrame::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(rail_->width(), 0, kDividerWidth, height()),
               QColor::fromRgba(settingsDividerColour(theme().colourScheme())));
}

void SettingsFrame::wheelEvent(QWheelEvent* event)
{
    // An angle of 120 scrolls up by 30 px. At either end nothing moves and the event stays
    // unaccepted, so a parent can scroll instead.
    const int before = offset_;
    scrollTo(offset_ - event->angleDelta().y() / 4);
    event->setAccepted(offset_ != before);
}

bool SettingsFrame::event(QEvent* event)
{
    // The rail's width animates and the page's height follows its content.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return KitWidget::event(event);
}

} // namespace vel
