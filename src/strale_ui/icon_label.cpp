/*
 * Draws single icon font glyphs as widgets, and stacks an icon over a text label. The style is
 * worked out afresh at each measure and paint by resolved, which layers the theme, the extension
 * and the explicit values, so no cached style can go stale. Setters therefore only store a value
 * and ask for a repaint, plus a new layout where the size may change. The free paintIconGlyph does
 * the drawing for the widget and for callers with their own painter.
 */
#include "strale_ui/icon_label.h"

#include "strale_ui/text_label.h"

#include <algorithm>

#include "core/debug_log.h"
#include "platform/font_loader.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vel {

namespace {
constexpr double kSizeWithoutTheme = 16.0;
constexpr Argb kColourWithoutTheme = 0xFF000000;
} // namespace

IconLabel::IconLabel(std::string_view name, QWidget* parent) : QWidget(parent), glyph_(lucideGlyph(name))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconLabel::setGlyph(std::string_view name)
{
    glyph_ = lucideGlyph(name);
    // The size does not depend on the glyph, so a repaint is enough and the layout stays.
    update();
}

void IconLabel::setExplicitSize(std::optional<double> size)
{
    explicit_.size = size;
    updateGeometry();
    update();
}

void IconLabel::setExplicitColour(std::optional<Argb> colour)
{
    explicit_.colour = colour;
    update();
}

void IconLabel::setExtension(std::optional<IconExtension> extension)
{
    extension_ = extension;
    updateGeometry();
    update();
}

// Later layers go over earlier ones: the inherited style or else the theme's, then the extension's
// tokens, then the explicit values. Callers still give a fallback, since a field may stay unset.
IconStyle IconLabel::resolved() const
{
    IconStyle style;
    const ThemeData* theme = StraleTheme::maybeOf(this);
    if (theme) {
        // Cleared once a theme is found, so losing it again later is logged anew.
        lookupFailureLogged_ = false;
        style = inheritedIconStyle(this).value_or(themeIconStyle(*theme));
        if (extension_) {
            const IconThemeValue& tokens =
                *extension_ == IconExtension::small ? theme->iconTheme().small : theme->iconTheme().medium;
            style = style.mergedWith({tokens.size, tokens.colour});
        }
    } else {
        // Once per widget, not once per paint.
        if (!lookupFailureLogged_)
            debugLog("vel iconTheme lookup failed: no StraleTheme above this icon");
        lookupFailureLogged_ = true;
        style = {kSizeWithoutTheme, kColourWithoutTheme};
    }
    return style.mergedWith(explicit_);
}

double IconLabel::resolvedSize() const
{
    // An explicit size needs no theme: an icon measured before it is placed under one (a link laid out as
    // it is built) is not a failed lookup.
    if (explicit_.size)
        return *explicit_.size;
    return resolved().size.value_or(kSizeWithoutTheme);
}

Argb IconLabel::resolvedColour() const
{
    return resolved().colour.value_or(kColourWithoutTheme);
}

QSize IconLabel::sizeHint() const
{
    // Rounded up so that a fractional size is not cut off: 16.5 gives a side of 17.
    const int side = static_cast<int>(std::ceil(resolvedSize()));
    return {side, side};
}

bool IconLabel::event(QEvent* event)
{
    // Placed under other ancestors, or shown after being built elsewhere: the inherited style may differ
    // from the one the layout holding it measured.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        updateGeometry();
    return QWidget::event(event);
}

void IconLabel::paintEvent(QPaintEvent*)
{
    if (glyph_.isEmpty())
        return;
    const IconStyle style = resolved();
    QPainter painter(this);
    paintIconGlyph(painter, QRectF(rect()), glyph_, style.size.value_or(kSizeWithoutTheme),
                   style.colour.value_or(kColourWithoutTheme), this);
}

void paintIconGlyph(QPainter& painter, const QRectF& box, const QString& glyph, double size, Argb colour,
                    const QWidget* context)
{
    if (glyph.isEmpty())
        return;
    QFont font(FontLoader::instance().family(QLatin1String(kLucideFamily)));
    setFontPixelSize(font, size, context);
    const QFontMetricsF metrics(font, context);
    // The glyph's em square, centred in the box.
    const double extent = metrics.ascent() + metrics.descent();
    // Maps the font's ascent and descent onto the em square. With size 20, ascent 20 and descent 5
    // the scale is 0.8, so in a box 40 high the baseline lies at 10 + 16 = 26 from the top. A font
    // without extent keeps a scale of 1 rather than dividing by zero.
    const double scale = extent > 0.0 ? size / extent : 1.0;
    const double left = box.left() + (box.width() - metrics.horizontalAdvance(glyph)) / 2.0;
    const double baseline = box.top() + (box.height() - size) / 2.0 + metrics.ascent() * scale;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(toQColor(colour));
    // drawText takes the baseline as its y, not the top of the glyph.
    painter.drawText(QPointF(left, baseline), glyph);
    painter.restore();
}

// The icon may be null, but the label is used without a check here and in both layout methods.
IconOverLabel::IconOverLabel(IconLabel* icon, TextLabel* label, int gap, QWidget* parent)
    : KitWidget(parent), icon_(icon), label_(label), gap_(gap)
{
    if (icon_)
        icon_->setParent(this);
    label_->setParent(this);
    label_->setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize IconOverLabel::sizeHint() const
{
    const QSize l = label_->sizeHint();
    // A default QSize is -1 by -1, which cannot win the width comparison; the height is added only
    // when there is an icon.
    const QSize i = icon_ ? icon_->sizeHint() : QSize();
    return {std::max(l.width(), i.width()), l.height() + (icon_ ? i.height() + gap_ : 0)};
}

void IconOverLabel::relayout()
{
    const QSize l = label_->sizeHint();
    const QSize i = icon_ ? icon_->sizeHint() : QSize();
    // Centres icon, gap and label as one block: in a height of 60, an icon of 20, a gap of 4 and a
    // label of 16 start at y = 10, with the label at 34. In too small a height y turns negative
    // and the block overflows at both ends.
    int y = (height() - (l.height() + (icon_ ? i.height() + gap_ : 0))) / 2;
    if (icon_) {
        icon_->setGeometry((width() - i.width()) / 2, y, i.width(), i.height());
        y += i.height() + gap_;
    }
    // The label spans the full width and relies on its centred alignment from the constructor.
    label_->setGeometry(0, y, width(), l.height());
}

} // namespace vel
