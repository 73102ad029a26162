#include "rendering/canvas/text.h"

#include <QFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel {

std::string TextSpan::plainText() const
{
    std::string out = text;
    for (const TextSpan& child : children)
        out += child.plainText();
    return out;
}

namespace {

struct StyledRun {
    QString text;
    TextStyle style;
};

void flatten(const TextSpan& span, const TextStyle& inherited, std::vector<StyledRun>& out)
{
    const TextStyle style = inherited.mergedWith(span.style);
    if (!span.text.empty())
        out.push_back({QString::fromStdString(span.text), style});
    for (const TextSpan& child : span.children)
        flatten(child, style, out);
}

// Text is shaped on a 72 dpi device so that point sizes are pixel sizes, fractions included.
const QImage& layoutDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(2835); // 72 dpi
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

QFont fontFor(const TextStyle& style)
{
    QFont font(QString::fromStdString(style.family.value_or(kDefaultTextFamily)));
    const double size = style.size.value_or(kDefaultTextSize);
    font.setPointSizeF(std::isfinite(size) && size > 0 ? size : kDefaultTextSize);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(style.weight.value_or(kDefaultTextWeight), 1, 1000)));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

} // namespace

std::shared_ptr<const LabelLayout> layoutLabel(const TextSpan& text, TextAlign align, double minWidth, double maxWidth,
                                               const std::vector<InlineImagePlaceholder>& /*placeholders*/)
{
    auto layout = std::make_shared<LabelLayout>();
    std::vector<StyledRun> runs;
    flatten(text, TextStyle{}, runs);
    if (runs.empty())
        return layout;

    QString all;
    QList<QTextLayout::FormatRange> formats;
    for (const StyledRun& run : runs) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(all.size());
        range.length = static_cast<int>(run.text.size());
        range.format.setFont(fontFor(run.style));
        formats.append(range);
        all += run.text;
    }
    // Line breaks are the paragraph's own; QTextLayout wants U+2028 for them.
    all.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout tl(all, fontFor(runs.front().style), const_cast<QImage*>(&layoutDevice()));
    tl.setFormats(formats);
    QTextOption option;
    option.setWrapMode(std::isfinite(maxWidth) ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    tl.setTextOption(option);
    tl.setCacheEnabled(true);

    const double lineWidth = std::isfinite(maxWidth) && maxWidth > 0 ? maxWidth : 1e9;
    tl.beginLayout();
    double y = 0;
    double longest = 0;
    for (;;) {
        QTextLine line = tl.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, y));
        y += line.height();
        longest = std::max(longest, line.naturalTextWidth());
    }
    tl.endLayout();

    double width = longest;
    if (std::isfinite(maxWidth))
        width = std::min(width, maxWidth);
    if (std::isfinite(minWidth))
        width = std::max(width, minWidth);
    layout->width = width;
    layout->height = y;

    for (int i = 0; i < tl.lineCount(); ++i) {
        QTextLine line = tl.lineAt(i);
        const double slack = width - line.naturalTextWidth();
        double x = 0;
        if (align == TextAlign::right || align == TextAlign::end)
            x = slack;
        else if (align == TextAlign::center)
            x = slack / 2;
        line.setPosition(QPointF(x, line.position().y()));
    }
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Color color = runs[r].style.colour ? Color(*runs[r].style.colour) : kDefaultTextColor;
        const QList<QGlyphRun> glyphRuns = tl.glyphRuns(formats[static_cast<int>(r)].start, formats[static_cast<int>(r)].length);
        for (const QGlyphRun& run : glyphRuns)
            layout->runs.push_back({run, color});
    }
    return layout;
}

} // namespace vel
