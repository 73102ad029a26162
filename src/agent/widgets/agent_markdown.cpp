/*
 * Turns a reply's Markdown into a laid-out text document and paints the rounded grounds behind its
 * code blocks. The text first has its single line breaks made hard, then goes through the shared
 * renderer, and the result is restyled block by block for spacing and fragment by fragment for
 * code and links. The grounds are worked out separately from the finished document, so they have
 * to be painted before its text and with the painter moved to the document's origin.
 */
#include "agent/widgets/agent_markdown.h"

#include "provider/theme_data.h"
#include "strale_ui/markdown_document.h"
#include "strale_ui/theme/typography.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>

namespace vel {

namespace {

constexpr double kBlockGap = 6.0;
constexpr double kListIndent = 14.0;
constexpr int kCodeSize = 12;
constexpr double kCodeGroundOpacity = 0.12;
constexpr double kCodeRadius = 4.0;
constexpr double kCodePad = 4.0;

bool isCodeBlock(const QTextBlock& block)
{
    const QTextBlockFormat format = block.blockFormat();
    return format.hasProperty(QTextFormat::BlockCodeFence) || format.hasProperty(QTextFormat::BlockCodeLanguage);
}

bool isFence(const QString& line)
{
    const QString trimmed = line.trimmed();
    return trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"));
}

// Scales the ink's own opacity instead of replacing it: an opaque ink gives 0.12, one at half
// opacity 0.06.
QColor codeGround(Argb ink)
{
    QColor colour = toQColor(ink);
    colour.setAlphaF(float(colour.alphaF() * kCodeGroundOpacity));
    return colour;
}

} // namespace

// Walks the lines once and appends two spaces, Markdown's hard break, to a line that is directly
// followed by another line of text. For example "a\nb\n\nc" becomes "a  \nb\n\nc": only the break
// between a and b is single, as the empty line already starts a new paragraph.
QString withHardLineBreaks(const QString& markdown)
{
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    QString out;
    out.reserve(markdown.size() + lines.size() * 2);
    bool inFence = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        out += line;
        // A fence line flips the state and is itself left alone. Lines that already end in two
        // spaces or a backslash are hard breaks, so they get nothing more.
        if (isFence(line))
            inFence = !inFence;
        else if (!inFence && i + 1 < lines.size() && !line.trimmed().isEmpty() && !lines[i + 1].trimmed().isEmpty() &&
                 !isFence(lines[i + 1]) && !line.endsWith(QLatin1String("  ")) && !line.endsWith(QLatin1Char('\\')))
            out += QLatin1String("  ");
        if (i + 1 < lines.size())
            out += QLatin1Char('\n');
    }
    return out;
}

std::unique_ptr<QTextDocument> agentMarkdownDocument(const QString& markdown, Argb ink, double textWidth)
{
    MarkdownSizes sizes;
    sizes.body = 13.0;
    sizes.bodyLineHeight = 1.4;
    sizes.headings = {MarkdownSizes::Level{16.0, 1.4, 700}, MarkdownSizes::Level{15.0, 1.4, 600},
                      MarkdownSizes::Level{14.0, 1.4, 600}};
    std::unique_ptr<QTextDocument> doc = markdownDocument(withHardLineBreaks(markdown), ink, sizes, textWidth);
    doc->setIndentWidth(kListIndent);
    TextStyle mono;
    mono.family = kMonoFamily;
    const QStringList monoFamilies{fontForStyle(mono).family()};
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const bool code = isCodeBlock(block);
        const QTextBlock next = block.next();
        // Lines of one list or one code block stay together; every other block is followed by the gap.
        const bool together = next.isValid() && ((code && isCodeBlock(next)) ||
                                                 (block.textList() && block.textList() == next.textList()));
        // Edited from the block's own format because setBlockFormat replaces the whole format; the
        // code properties must survive for isCodeBlock to find these blocks later.
        QTextBlockFormat blockFormat = block.blockFormat();
        // Only the first line of a code block gets the top padding and only the last one the
        // bottom padding. Three code lines followed by a paragraph have bottom margins of 0, 0 and
        // 6 + 4 = 10. The document's last block gets no gap.
        blockFormat.setTopMargin(code && !(block.previous().isValid() && isCodeBlock(block.previous())) ? kCodePad : 0);
        blockFormat.setBottomMargin(!next.isValid() ? (code ? kCodePad : 0) : together ? 0 : kBlockGap + (code ? kCodePad : 0));
        if (code) {
            blockFormat.setLeftMargin(kCodePad);
            blockFormat.setRightMargin(kCodePad);
        }
        QTextCursor(block).setBlockFormat(blockFormat);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat format = fragment.charFormat();
            bool changed = false;
            if (code || format.fontFixedPitch()) {
                format.setFontFamilies(monoFamilies);
                format.setProperty(QTextFormat::FontPixelSize, kCodeSize);
                // Inline code carries its ground in the text format itself; code blocks get theirs
                // from paintCodeBlockGrounds, and a second one here would darken it.
                if (!code)
                    format.setBackground(codeGround(ink));
                changed = true;
            }
            if (format.isAnchor()) {
                format.setFontUnderline(true);
                changed = true;
            }
            if (!changed)
                continue;
            QTextCursor cursor(doc.get());
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    return doc;
}

std::vector<QRectF> codeBlockRects(const QTextDocument& doc, double width)
{
    std::vector<QRectF> rects;
    (void)doc.size(); // lays the document out
    bool open = false;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (!isCodeBlock(block)) {
            open = false;
            continue;
        }
        // The lines' box, without the block's margins, and the padding around it.
        QRectF box = block.layout()->boundingRect().translated(block.layout()->position());
        box.adjust(0, -kCodePad, 0, kCodePad);
        box.setLeft(0);
        box.setRight(width);
        // A code line right after another one extends the last box instead of starting its own, so
        // that a block gets one rounded ground and not one per line.
        if (open)
            rects.back() = rects.back().united(box);
        else
            rects.push_back(box);
        open = true;
    }
    return rects;
}

void paintCodeBlockGrounds(QPainter& painter, const QTextDocument& doc, Argb ink, double width)
{
    for (const QRectF& box : codeBlockRects(doc, width)) {
        QPainterPath path;
        path.addRoundedRect(box, kCodeRadius, kCodeRadius);
        painter.fillPath(path, codeGround(ink));
    }
}

} // namespace vel
