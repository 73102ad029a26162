/*
 * Draws the panel surface, its header row and the fades at its edges, with colours taken from the
 * theme when they are needed. Panel hands its fill, outline and clip to RoundedBox through look(),
 * so its setters store a value and then ask for a repaint or a rebuild. PanelHeader places an
 * icon, a title and an optional trailing widget by hand, and gives its children their colour
 * through style sources that call foreground().
 */
#include "strale_ui/panel.h"

#include "strale_ui/icon_label.h"
#include "strale_ui/text_label.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vel {

namespace {
constexpr double kPanelRadius = 10.0;
constexpr int kHeaderPadding = 10;
constexpr int kIconBox = 18;
constexpr double kIconSize = 12.0;
constexpr int kIconGap = 2;
} // namespace

Panel::Panel(QWidget* child, QWidget* parent) : RoundedBox(parent)
{
    setChild(child);
}

void Panel::setActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    // Being active changes just the border colour, so a repaint is enough here, while the outline
    // width and the clip go through rebuild().
    update();
}

void Panel::setBorderWidth(double width)
{
    borderWidth_ = width;
    rebuild();
}

void Panel::setClipBehavior(ClipBehavior clip)
{
    clip_ = clip;
    rebuild();
}

RoundedBox::Look Panel::look() const
{
    const ColourScheme& scheme = theme().colourScheme();
    Look l;
    l.fill = scheme[ColourRole::panel];
    l.border = scheme[active_ ? ColourRole::panelBorderActive : ColourRole::panelBorder];
    l.borderWidth = borderWidth_;
    l.radius = BorderRadius::circular(kPanelRadius);
    l.clip = clip_;
    // The outer radius less one, not less the outline width.
    l.clipRadius = BorderRadius::circular(std::max(0.0, kPanelRadius - 1.0));
    return l;
}

PanelHeader::PanelHeader(std::string_view icon, const QString& title, QWidget* parent)
    : KitWidget(parent), icon_(new IconLabel(icon, this)), title_(new TextLabel(title, this))
{
    icon_->setExplicitSize(kIconSize);
    title_->setElided(true);
    title_->addExtension(TextExtension::medium);
    // The icon and title follow the scheme at each paint, not as it was when they were made.
    setInheritedTextStyle(this, TextStyleSource([this](const QWidget&) {
        TextStyle style;
        style.colour = foreground();
        return style;
    }));
    setInheritedIconStyle(this, IconStyleSource([this](const QWidget&) { return IconStyle{std::nullopt, foreground()}; }));
}

Argb PanelHeader::foreground() const
{
    // A scheme set on the header wins over the theme. Opaque black serves as long as there is
    // neither, for the style sources can be asked before the header is placed under a theme.
    if (scheme_)
        return (*scheme_)[ColourRole::foreground];
    const ThemeData* data = maybeTheme();
    return data ? data->colourScheme()[ColourRole::foreground] : 0xFF000000;
}

void PanelHeader::setColourScheme(std::optional<ColourScheme> scheme)
{
    scheme_ = std::move(scheme);
    // The children take their colour from the style sources, so they have to be told that the
    // answer has changed.
    restyleDescendants(this, StraleTheme::inheritedChangeEventType());
    update();
}

void PanelHeader::setTrailing(QWidget* trailing)
{
    // The header owns the trailing widget and deletes the old one first, so the widget passed in
    // must not be the one it already holds.
    delete trailing_;
    trailing_ = trailing;
    adoptChild(this, trailing);
    rebuild();
}

void PanelHeader::setCustomTitle(QWidget* title)
{
    delete customTitle_;
    customTitle_ = title;
    adoptChild(this, title);
    // The built-in title is hidden, not deleted, so passing null brings it back.
    title_->setVisible(!title);
    rebuild();
}

void PanelHeader::setBottomPadding(double padding)
{
    bottomPadding_ = padding;
    rebuild();
}

QSize PanelHeader::sizeHint() const
{
    const QWidget* title = customTitle_ ? customTitle_.data() : title_;
    const QSize titleHint = title->sizeHint();
    const QSize trailingHint = trailing_ ? trailing_->sizeHint() : QSize(0, 0);
    // A title of 100 × 14 and a trailing widget of 20 × 20 give a row 20 high and a width of 20 +
    // 18 + 2 + 100 + 20 = 160. The top padding and the rounded bottom padding are added to the
    // row.
    const int rowHeight = std::max({kIconBox, titleHint.height(), trailingHint.height()});
    return {2 * kHeaderPadding + kIconBox + kIconGap + titleHint.width() + trailingHint.width(),
            kHeaderPadding + rowHeight + static_cast<int>(std::lround(bottomPadding_))};
}

void PanelHeader::relayout()
{
    const int top = kHeaderPadding;
    const int rowHeight = std::max(0, height() - top - static_cast<int>(std::lround(bottomPadding_)));
    int x = kHeaderPadding;
    const int right = width() - kHeaderPadding;
    const int iconSide = static_cast<int>(std::ceil(kIconSize));
    // Centres the 12 px icon in its 18 px box, so it starts 3 px in, at x = 13.
    icon_->setGeometry(x + (kIconBox - iconSide) / 2, top + (rowHeight - iconSide) / 2, iconSide, iconSide);
    x += kIconBox + kIconGap;
    int trailingWidth = 0;
    if (trailing_) {
        // The trailing widget gets its width before the title. In a header 200 wide, a trailing 20
        // px starts at 170 and leaves the title 140 px from x = 30; when room runs out, the title
        // shrinks to 0 first.
        trailingWidth = std::min(trailing_->sizeHint().width(), std::max(0, right - x));
        trailing_->setGeometry(right - trailingWidth, top, trailingWidth, rowHeight);
    }
    QWidget* title = customTitle_ ? customTitle_.data() : title_;
    title->setGeometry(x, top, std::max(0, right - trailingWidth - x), rowHeight);
}

PanelEdgeFade::PanelEdgeFade(bool top, QWidget* parent) : KitWidget(parent), top_(top)
{
    // The fade takes no mouse events, so whatever it covers can still be clicked.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelEdgeFade::paintEvent(QPaintEvent*)
{
    if (!maybeTheme())
        return;
    QPainter painter(this);
    const QColor solid = toQColor(colour(ColourRole::panel));
    // Both ends have the panel's colour and differ only in alpha, so the content seems to sink
    // into the panel.
    QColor clear = solid;
    clear.setAlpha(0);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, top_ ? solid : clear);
    gradient.setColorAt(1.0, top_ ? clear : solid);
    painter.fillRect(rect(), gradient);
}

} // namespace vel
