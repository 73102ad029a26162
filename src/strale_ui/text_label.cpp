/*
 * Measures and paints a single line of text in a style worked out afresh from the widget's
 * ancestors, its extensions and its own settings. Size hints and painting both start from
 * resolvedStyle(), so they agree on the font and the line height. Setters that can alter the size
 * tell the layout as well as asking for a repaint. The measured width is cached, since layouts ask
 * for it often.
 */
#include "strale_ui/text_label.h"

#include "strale_ui/theme/strale_theme.h"
#include "strale_ui/theme/typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace vel {

TextLabel::TextLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    updateGeometry();
    update();
}

void TextLabel::setStyle(const TextStyle& style)
{
    style_ = style;
    updateGeometry();
    update();
}

// Extensions are merged in the order they were added, so a later one wins where two set the same
// attribute.
TextLabel& TextLabel::addExtension(TextExtension extension)
{
    extensions_.push_back(extension);
    updateGeometry();
    update();
    return *this;
}

// Moves the line within the box without changing its size, so the layout is not told.
void TextLabel::setAlignment(Qt::Alignment alignment)
{
    alignment_ = alignment;
    update();
}

void TextLabel::setElided(bool elided)
{
    elided_ = elided;
    updateGeometry();
    update();
}

TextStyle TextLabel::resolvedStyle() const
{
    TextStyle style = inheritedTextStyle(this);
    if (!extensions_.empty()) {
        const ThemeData* theme = StraleTheme::maybeOf(this);
        for (TextExtension extension : extensions_)
            style = style.mergedWith(textExtensionStyle(extension, theme));
    }
    return style.mergedWith(style_);
}

double TextLabel::advance(const TextStyle& style) const
{
    // Colour and line height do not move glyphs.
    TextStyle font = style;
    font.colour.reset();
    font.height.reset();
    const int dpi = logicalDpiY();
    // A negative advance marks a label not measured yet. The dpi is part of the key because the
    // same font has another width on a screen with another resolution.
    if (measured_.advance < 0.0 || measured_.text != text_ || !(measured_.style == font) || measured_.dpi != dpi) {
        const QFontMetricsF metrics(fontForStyle(font, this), this);
        measured_ = {text_, font, dpi, metrics.horizontalAdvance(text_)};
    }
    return measured_.advance;
}

QSize TextLabel::sizeHint() const
{
    const TextStyle style = resolvedStyle();
    // Rounded up, as a text 40.2 wide in a box of 40 would be cut or elided.
    return {static_cast<int>(std::ceil(advance(style))), static_cast<int>(std::ceil(lineHeightOf(style)))};
}

QSize TextLabel::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    // An elided label may shrink to no width at all, while its height stays that of the line.
    return elided_ ? QSize(0, hint.height()) : hint;
}

bool TextLabel::event(QEvent* event)
{
    // Placed under other ancestors, or shown after being built elsewhere: the inherited style may differ
    // from the one the layout holding it measured.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        updateGeometry();
    return QWidget::event(event);
}

void TextLabel::paintEvent(QPaintEvent*)
{
    if (text_.isEmpty())
        return;
    const TextStyle style = resolvedStyle();
    const QFont font = fontForStyle(style, this);
    const QFontMetricsF metrics(font, this);
    const double line = lineHeightOf(style);
    double top = 0.0;
    // A box lower than the line gives a negative top, so the overflow is shared between both
    // edges.
    if (alignment_ & Qt::AlignVCenter)
        top = (height() - line) / 2.0;
    else if (alignment_ & Qt::AlignBottom)
        top = height() - line;
    // The glyphs sit in the line as the font's ascent and descent share the leading.
    const double baseline = top + (line - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent();
    // Elided against the current width, so the alignment below must measure the shortened text and
    // not text_.
    const QString shown = elided_ ? metrics.elidedText(text_, Qt::ElideRight, width()) : text_;
    const double advance = metrics.horizontalAdvance(shown);
    double left = 0.0;
    if (alignment_ & Qt::AlignHCenter)
        left = (width() - advance) / 2.0;
    else if (alignment_ & Qt::AlignRight)
        left = width() - advance;

    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(toQColor(style.colour.value_or(0xFF000000)));
    painter.drawText(QPointF(left, baseline), shown);
}

} // namespace vel
