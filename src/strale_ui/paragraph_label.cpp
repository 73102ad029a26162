/*
 * Measures and paints wrapped text with the same font and wrap flags, so the height given to the
 * layout fits the lines drawn at that width.
 */
#include "strale_ui/paragraph_label.h"

#include "strale_ui/theme/typography.h"

#include <QFontMetrics>
#include <QPainter>

namespace vel {

ParagraphLabel::ParagraphLabel(const QString& text, int width, QWidget* parent) : TextLabel(text, parent), width_(width)
{
}

QSize ParagraphLabel::sizeHint() const
{
    const QFontMetrics metrics(fontForStyle(resolvedStyle(), this));
    // The box is far taller than any real text, so only width_ limits the lines.
    return {width_, metrics.boundingRect(QRect(0, 0, width_, 1 << 20), Qt::TextWordWrap | Qt::TextWrapAnywhere, text()).height()};
}

void ParagraphLabel::paintEvent(QPaintEvent*)
{
    const TextStyle style = resolvedStyle();
    QPainter painter(this);
    painter.setFont(fontForStyle(style, this));
    painter.setPen(toQColor(style.colour.value_or(0xFF000000)));
    painter.drawText(rect(), Qt::TextWordWrap | Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop, text());
}

} // namespace vel
