/*
 * Turns Markdown into a styled QTextDocument. The text is parsed once, in the GitHub dialect with
 * HTML switched off, and the blocks are then walked in order so that line height, font, size and
 * colour replace what the parser chose. Resource requests get an empty value from a small
 * subclass.
 */
#include "strale_ui/markdown_document.h"

#include "provider/theme_data.h"
#include "strale_ui/theme/typography.h"

#include <QTextBlock>
#include <QTextCursor>

namespace vel {

namespace {

// Images and other resources a text names are never fetched, from disk or anywhere else.
class InertTextDocument : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

} // namespace

std::unique_ptr<QTextDocument> markdownDocument(const QString& markdown, Argb colour, const MarkdownSizes& sizes,
                                                std::optional<double> textWidth)
{
    std::unique_ptr<QTextDocument> doc = std::make_unique<InertTextDocument>();
    doc->setDocumentMargin(0);
    if (textWidth)
        doc->setTextWidth(*textWidth);
    doc->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub) |
                                   QTextDocument::MarkdownNoHTML);
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        MarkdownSizes::Level style{sizes.body, sizes.bodyLineHeight, std::nullopt}; // the body keeps its emphasis
        // Level 1 sits at index 0, so a second-level heading reads headings[1]; level 0 (plain
        // text), levels 4 to 6 and an empty slot keep the body style.
        if (level >= 1 && level <= 3 && sizes.headings[level - 1])
            style = *sizes.headings[level - 1];
        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        // Proportional height is a percentage: 1.5 becomes 150.
        blockFormat.setLineHeight(style.lineHeight * 100.0, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(blockFormat);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat chars;
        TextStyle family;
        family.family = kSansFamily;
        chars.setFontFamilies(QStringList{fontForStyle(family).family()});
        // The size is cut to whole pixels, so 13.9 gives 13.
        chars.setProperty(QTextFormat::FontPixelSize, static_cast<int>(style.size));
        if (style.weight)
            chars.setFontWeight(*style.weight);
        chars.setForeground(toQColor(colour));
        // Merging leaves properties that chars doesn't set, such as italics, as the parser made
        // them.
        cursor.mergeCharFormat(chars);
        // The block's own format, for empty blocks and what is typed at their end.
        QTextCursor blockCursor(block);
        blockCursor.mergeBlockCharFormat(chars);
    }
    return doc;
}

} // namespace vel
