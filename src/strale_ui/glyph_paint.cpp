#include "strale_ui/glyph_paint.h"

#include "platform/font_loader.h"
#include "platform/lucide_glyphs.h"
#include "strale_ui/theme/typography.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QStaticText>

#include <optional>

namespace vel {

namespace {

// A line as painted: the text shown (elided or not), shaped, and its advance.
struct ShapedLine {
    QStaticText text;
    double advance = 0;
};

// Lines shaped and measured once: lists and tables paint the same few hundred lines at every scroll step,
// and shaping (each measure shapes again) is most of what a line costs.
class ShapedLines {
public:
    // `elideWidth` set: elided at the right to that width when wider.
    const ShapedLine& lineFor(const QFont& font, const QPaintDevice* device, const QString& text,
                              std::optional<double> elideWidth)
    {
        Key key{font, device ? device->logicalDpiY() : 0, elideWidth ? qRound64(*elideWidth * 64) : -1, text};
        auto found = lines_.constFind(key);
        if (found != lines_.constEnd())
            return *found;
        // Bounded by dropping everything now and then: what is painted again comes back at once.
        if (lines_.size() >= kMostLines)
            lines_.clear();
        const QFontMetricsF metrics(font, const_cast<QPaintDevice*>(device));
        QString shown = text;
        double advance = metrics.horizontalAdvance(text);
        if (elideWidth && advance > *elideWidth) {
            shown = metrics.elidedText(text, Qt::ElideRight, *elideWidth);
            advance = metrics.horizontalAdvance(shown);
        }
        ShapedLine line{QStaticText(shown), advance};
        line.text.setTextFormat(Qt::PlainText);
        line.text.setPerformanceHint(QStaticText::ModerateCaching);
        line.text.prepare(QTransform(), font);
        return *lines_.insert(std::move(key), std::move(line));
    }

    void clear() { lines_.clear(); }

private:
    struct Key {
        QFont font;
        int dpi;
        qint64 elide;
        QString text;
        bool operator==(const Key& other) const
        {
            return dpi == other.dpi && elide == other.elide && text == other.text && font == other.font;
        }
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.font, key.dpi, key.elide, key.text); }

    static constexpr qsizetype kMostLines = 4096;
    QHash<Key, ShapedLine> lines_;
};

ShapedLines& shapedLines()
{
    static ShapedLines lines;
    // A font loaded later may give a line other glyphs: shaped lines are made again from it.
    static const bool watching = qApp && QObject::connect(qApp, &QGuiApplication::fontDatabaseChanged, qApp, [] {
        lines.clear();
    });
    Q_UNUSED(watching);
    return lines;
}

} // namespace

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
    const ShapedLine& shown = shapedLines().lineFor(font, painter.device(), text, elide ? std::optional(box.width()) : std::nullopt);
    const double advance = shown.advance;
    double left = box.left();
    if (horizontal & Qt::AlignHCenter)
        left = box.left() + (box.width() - advance) / 2.0;
    else if (horizontal & Qt::AlignRight)
        left = box.right() - advance;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(toQColor(style.colour.value_or(0xFF000000)));
    // A static text is placed by the top of its line: the baseline less the font's ascent.
    painter.drawStaticText(QPointF(left, baseline - metrics.ascent()), shown.text);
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
    const ShapedLine& line = shapedLines().lineFor(font, painter.device(), glyph, std::nullopt);
    const double left = box.left() + (box.width() - line.advance) / 2.0;
    const double baseline = box.top() + (box.height() - size) / 2.0 + metrics.ascent() * scale;
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawStaticText(QPointF(left, baseline - metrics.ascent()), line.text);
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
