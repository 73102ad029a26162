#include "strale_ui/glyph_paint.h"

#include "platform/font_loader.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/theme/typography.h"

#include <QFontMetricsF>
#include <QPainter>

namespace vel {

double textAdvance(const QString& text, const TextStyle& style, const QPaintDevice* device)
{
    const QFontMetricsF metrics(fontForStyle(style, device), const_cast<QPaintDevice*>(device));
    return metrics.horizontalAdvance(text);
}

void paintTextLine(QPainter& painter, const QRectF& box, const QString& text, const TextStyle& style,
                   Qt::Alignment horizontal, bool elide)
{
    if (text.isEmpty())
        return;
    const QFont font = fontForStyle(style, painter.device());
    const QFontMetricsF metrics(font, painter.device());
    const double line = lineHeightOf(style);
    const double top = box.top() + (box.height() - line) / 2.0;
    // The glyphs sit in the line as the font's ascent and descent share the leading.
    const double baseline = top + (line - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent();
    const QString shown = elide ? metrics.elidedText(text, Qt::ElideRight, box.width()) : text;
    const double advance = metrics.horizontalAdvance(shown);
    double left = box.left();
    if (horizontal & Qt::AlignHCenter)
        left = box.left() + (box.width() - advance) / 2.0;
    else if (horizontal & Qt::AlignRight)
        left = box.right() - advance;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(toQColor(style.colour.value_or(0xFF000000)));
    painter.drawText(QPointF(left, baseline), shown);
    painter.restore();
}

void paintIconGlyph(QPainter& painter, const QRectF& box, std::string_view name, double size, QColor colour)
{
    const QString glyph = lucideGlyph(name);
    if (glyph.isEmpty())
        return;
    QFont font(FontLoader::instance().family(QLatin1String(kLucideFamily)));
    setFontPixelSize(font, size, painter.device());
    const QFontMetricsF metrics(font, painter.device());
    const double extent = metrics.ascent() + metrics.descent();
    const double scale = extent > 0.0 ? size / extent : 1.0;
    const double left = box.left() + (box.width() - metrics.horizontalAdvance(glyph)) / 2.0;
    const double baseline = box.top() + (box.height() - size) / 2.0 + metrics.ascent() * scale;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QPointF(left, baseline), glyph);
    painter.restore();
}

} // namespace vel

#include <QTextLayout>

namespace vel {

namespace {

// Lays the text out in lines of the width; returns the lines' count.
int layoutLines(QTextLayout& layout, double width, double lineHeight)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0.0, count * lineHeight));
        ++count;
    }
    layout.endLayout();
    return count;
}

} // namespace

double wrappedTextHeight(const QString& text, const TextStyle& style, double width, const QPaintDevice* device)
{
    if (text.isEmpty())
        return 0.0;
    QTextLayout layout(text, fontForStyle(style, device), const_cast<QPaintDevice*>(device));
    return layoutLines(layout, width, lineHeightOf(style)) * lineHeightOf(style);
}

void paintWrappedText(QPainter& painter, const QRectF& box, const QString& text, const TextStyle& style)
{
    if (text.isEmpty())
        return;
    const QFont font = fontForStyle(style, painter.device());
    QTextLayout layout(text, font, painter.device());
    const double line = lineHeightOf(style);
    const int count = layoutLines(layout, box.width(), line);
    const QFontMetricsF metrics(font, painter.device());
    // Each line's glyphs centred in its line box, as for a single line.
    const double shift = (line - (metrics.ascent() + metrics.descent())) / 2.0;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(toQColor(style.colour.value_or(0xFF000000)));
    for (int i = 0; i < count; ++i) {
        layout.lineAt(i).draw(&painter, QPointF(box.left(), box.top() + shift));
    }
    painter.restore();
}

} // namespace vel
