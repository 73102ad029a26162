/*
 * Measures and paints a label's text with the same font and the same word wrapping, so that the
 * height reported to a layout matches what is drawn.
 */
#include "pages/professional/professional_placeholder_panel.h"

#include "strale_ui/theme/typography.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace vel {

ProfessionalPlaceholderPanel::ProfessionalPlaceholderPanel(const QString& message, QWidget* parent)
    : TextLabel(message, parent)
{
}

int ProfessionalPlaceholderPanel::heightForWidth(int width) const
{
    // The 100000 leaves the text practically unlimited height, and a width of 0 or less is
    // measured as 1.
    const QFontMetrics metrics(fontForStyle(resolvedStyle(), this));
    return metrics.boundingRect(QRect(0, 0, std::max(width, 1), 100000), Qt::TextWordWrap, text()).height();
}

QSize ProfessionalPlaceholderPanel::sizeHint() const
{
    const QSize line = TextLabel::sizeHint();
    return {line.width(), heightForWidth(line.width())};
}

// Wraps rather than asking for the width of the whole line.
QSize ProfessionalPlaceholderPanel::minimumSizeHint() const { return {0, 0}; }

void ProfessionalPlaceholderPanel::paintEvent(QPaintEvent*)
{
    const TextStyle style = resolvedStyle();
    QPainter painter(this);
    painter.setFont(fontForStyle(style, this));
    // A style without a colour paints in opaque black.
    painter.setPen(toQColor(style.colour.value_or(0xFF000000)));
    painter.drawText(rect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text());
}

} // namespace vel
