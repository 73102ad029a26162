/*
 * Turns a tree of styled spans into runs with UTF-16 offsets, then asks the laid-out paragraph for
 * the boxes at those offsets to find each run's line, left edge and baseline. The offsets tie the
 * two halves together, so text, line feeds and placeholders must be counted just as the layout
 * counts them. The same span walk, which passes a null text for a placeholder, also pairs
 * placeholders with their foregrounds and feeds the font collector.
 */
#include "rendering/export/label_runs.h"

#include "core/debug_log.h"

#include <QString>

#include <algorithm>

namespace vel {

std::vector<LabelRun> flattenLabelRuns(const TextSpan& span)
{
    std::vector<LabelRun> runs;
    int offset = 0;
    // A placeholder yields no run but takes one offset unit: "ab", a placeholder and "cd" give
    // runs starting at 0 and 3.
    walkLabelSpans(span, [&](const std::string* text, const TextStyle& style, const std::optional<Paint>& foreground) {
        if (!text) {
            ++offset;
            return;
        }
        runs.push_back(LabelRun{*text, style, foreground, offset});
        // Counted in UTF-16 units, not UTF-8 bytes: "é" is two bytes but moves the offset by one.
        offset += static_cast<int>(QString::fromStdString(*text).size());
    });
    return runs;
}

namespace {

struct LineBand {
    double top = 0.0;
    double bottom = 0.0;
    double baseline = 0.0;
};

// Picks the first line whose bottom lies below the box's middle: with bottoms at 20 and 40, a box
// from 22 to 38 has its middle at 30 and gets index 1. A box below them all falls to the last
// line. lines must not be empty, or size() - 1 would wrap round; placeLabelRuns returns early in
// that case.
std::size_t lineFor(const std::vector<LineBand>& lines, const Rect& box)
{
    const double middle = (box.top + box.bottom) / 2;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (middle < lines[i].bottom + 0.01)
            return i;
    return lines.size() - 1;
}

void place(const GlyphParagraph& paragraph, const std::vector<LineBand>& lines, const QString& piece, const LabelRun& run,
           int offset, std::vector<PlacedLabelRun>& out)
{
    const int length = static_cast<int>(piece.size());
    const std::vector<Rect> boxes = paragraph.boxesForRange(offset, offset + length);
    if (boxes.empty()) {
        debugLog("placeLabelRuns: painter gave no box for \"" + piece.toStdString() + "\" at " + std::to_string(offset)
                 + " - dropping it");
        return;
    }
    // One box means the piece was not broken, so it stays whole and the slower search by character
    // is skipped.
    if (boxes.size() == 1) {
        out.push_back({piece.toStdString(), run.style, run.foreground, boxes.front().left,
                       lines[lineFor(lines, boxes.front())].baseline, offset});
        return;
    }
    // Wrapped: one placed run per line, character by character (a surrogate pair is one character).
    constexpr std::size_t kNoLine = static_cast<std::size_t>(-1);
    std::size_t segmentLine = kNoLine;
    int segmentStart = 0;
    double segmentX = 0.0;
    // Emits the characters from segmentStart up to end. Characters without a box carry kNoLine and
    // are left out here.
    const auto flush = [&](int end) {
        if (segmentLine != kNoLine && end > segmentStart)
            out.push_back({piece.mid(segmentStart, end - segmentStart).toStdString(), run.style, run.foreground, segmentX,
                           lines[segmentLine].baseline, offset + segmentStart});
    };
    int i = 0;
    while (i < length) {
        // Both halves of a surrogate pair must stay in one segment, since half a pair cannot be
        // converted to UTF-8.
        const int width = piece[i].isHighSurrogate() && i + 1 < length ? 2 : 1;
        const std::vector<Rect> charBoxes = paragraph.boxesForRange(offset + i, offset + i + width);
        const std::size_t line = charBoxes.empty() ? kNoLine : lineFor(lines, charBoxes.front());
        // A change of line closes the segment: if "hello world" breaks before "world", flush(6)
        // emits "hello " and the next segment starts at offset + 6.
        if (i == 0 || line != segmentLine) {
            flush(i);
            segmentStart = i;
            segmentLine = line;
            segmentX = charBoxes.empty() ? 0.0 : charBoxes.front().left;
        }
        i += width;
    }
    // The loop flushes only when the line changes, so the last segment is still open here.
    flush(length);
}

} // namespace

std::vector<PlacedLabelRun> placeLabelRuns(const GlyphParagraph& paragraph, const TextSpan& span)
{
    std::vector<PlacedLabelRun> placed;
    if (paragraph.lines().empty())
        return placed;
    std::vector<LineBand> lines;
    lines.reserve(paragraph.lines().size());
    for (const ParagraphLine& line : paragraph.lines())
        lines.push_back({line.top, line.top + line.ascent + line.descent, line.baseline});
    for (const LabelRun& run : flattenLabelRuns(span)) {
        const QString text = QString::fromStdString(run.text);
        int offset = run.start;
        qsizetype from = 0;
        // Line feeds are never drawn but still take one unit each. A run "ab\ncd" starting at 5
        // places "ab" at 5 and "cd" at 8: two units for "ab", one for the feed. Empty pieces
        // between two feeds are skipped, with their feeds still counted.
        for (bool first = true;; first = false) {
            const qsizetype feed = text.indexOf(QLatin1Char('\n'), from);
            const QString piece = text.mid(from, feed < 0 ? -1 : feed - from);
            if (!first)
                ++offset;
            if (!piece.isEmpty()) {
                place(paragraph, lines, piece, run, offset, placed);
                offset += static_cast<int>(piece.size());
            }
            if (feed < 0)
                break;
            from = feed + 1;
        }
    }
    return placed;
}

void forEachPlacedPlaceholder(const LabelLayout& layout, const TextSpan& span, const LabelOptions& options, Point origin,
                              const std::function<void(const InlineImagePlaceholder&, const Rect& box,
                                                       const std::optional<Paint>& foreground)>& visit)
{
    const std::vector<Rect>& boxes = layout.placeholderBoxes();
    if (options.placeholders.empty() || boxes.empty())
        return;
    std::vector<std::optional<Paint>> foregrounds;
    // Collected in walk order, so entry i belongs to placeholder i and box i; the three lists are
    // matched by index alone.
    walkLabelSpans(span, [&foregrounds](const std::string* run, const TextStyle&, const std::optional<Paint>& foreground) {
        if (!run)
            foregrounds.push_back(foreground);
    });
    // Boxes beyond the placeholders, or placeholders beyond the boxes, are passed over.
    const std::size_t n = std::min(boxes.size(), options.placeholders.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Rect& b = boxes[i];
        visit(options.placeholders[i], Rect(b.left + origin.x, b.top + origin.y, b.right + origin.x, b.bottom + origin.y),
              i < foregrounds.size() ? foregrounds[i] : std::nullopt);
    }
}

void FontCollectTarget::note(const TextStyle& style)
{
    if (!style.family || style.family->empty())
        return;
    // Unset values become upright and 400, so a style that leaves them out shares a key with one
    // that spells them out.
    FontKey key{*style.family, style.italic.value_or(false), style.weight.value_or(400)};
    if (std::find(fonts_.begin(), fonts_.end(), key) == fonts_.end())
        fonts_.push_back(std::move(key));
}

void FontCollectTarget::drawLabel(Point, const TextSpan& text, const LabelOptions& options)
{
    walkLabelSpans(text, [this](const std::string* run, const TextStyle& style, const std::optional<Paint>&) {
        if (run)
            note(style);
    });
    // Script text sits in the options and not in the span tree, so the walk above does not meet
    // its font.
    for (const InlineImagePlaceholder& slot : options.placeholders)
        if (slot.scriptText && slot.scriptStyle)
            note(*slot.scriptStyle);
}

} // namespace vel
