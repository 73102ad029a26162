// The chat's Markdown sheet over the program's renderer: line breaks as typed, code in the mono family on
// its faint ground, links underlined in the text colour, and nothing a reply names ever loaded.

#include "agent/widgets/agent_markdown.h"
#include "provider/theme_data.h"
#include "strale_ui/theme/typography.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace vel {
namespace {

constexpr Argb kInk = 0xFF202020u;

// The format of the first fragment whose text contains the piece.
std::optional<QTextCharFormat> formatOf(const QTextDocument& doc, const QString& piece)
{
    // A fragment is a run of text in one format, so a piece that crosses a format change, such as
    // plain text running into a link, is not found and gives nullopt.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(piece))
                return it.fragment().charFormat();
    return std::nullopt;
}

// Resolves the family through fontForStyle instead of comparing with kMonoFamily directly, so the
// expectation holds whatever family name the font ends up with.
QString monoFamily()
{
    TextStyle mono;
    mono.family = kMonoFamily;
    return fontForStyle(mono).family();
}

TEST(AgentMarkdown, SingleLineBreaksBreakTheLineOutsideCode)
{
    struct Case {
        const char* markdown;
        const char* withBreaks;
        const char* plain;
    };
    // Two trailing spaces are Markdown's hard break. They are added at a lone newline, also
    // between list items, but not at a paragraph break, inside or beside a fence, or where the
    // line already ends in them. In the plain text a paragraph break and a hard break both read as
    // one newline, which is why "one\n\ntwo" and "one\ntwo" give the same third column.
    const Case cases[] = {
        {"one\ntwo", "one  \ntwo", "one\ntwo"},
        {"one\n\ntwo", "one\n\ntwo", "one\ntwo"},
        {"```\nx = 1\ny = 2\n```", "```\nx = 1\ny = 2\n```", "x = 1\ny = 2"},
        {"a\n```\ncode\n```\nb", "a\n```\ncode\n```\nb", "a\ncode\nb"},
        {"kept  \nas is", "kept  \nas is", "kept\nas is"},
        {"- one\n- two", "- one  \n- two", "one\ntwo"},
    };
    for (const Case& c : cases) {
        const QString markdown = QString::fromUtf8(c.markdown);
        EXPECT_EQ(withHardLineBreaks(markdown), QString::fromUtf8(c.withBreaks)) << c.markdown;
        EXPECT_EQ(agentMarkdownDocument(markdown, kInk, 300)->toPlainText(), QString::fromUtf8(c.plain)) << c.markdown;
    }
}

TEST(AgentMarkdown, CodeIsMonoOnAFaintGroundAndLinksAreUnderlinedInTheText)
{
    const auto doc = agentMarkdownDocument(
        QStringLiteral("Use `grid` or [the guide](https://example.com/x).\n\n```\nblock line\n```\n\nafter"), kInk, 300);
    const std::optional<QTextCharFormat> inlineCode = formatOf(*doc, QStringLiteral("grid"));
    ASSERT_TRUE(inlineCode);
    EXPECT_EQ(inlineCode->fontFamilies().toStringList().value(0), monoFamily());
    EXPECT_EQ(inlineCode->property(QTextFormat::FontPixelSize).toInt(), 12);
    const QColor ground = inlineCode->background().color();
    // rgb() leaves the alpha out, so the hue is compared with the ink here and the faintness,
    // about 12 percent, separately below.
    EXPECT_EQ(ground.rgb(), toQColor(kInk).rgb());
    EXPECT_NEAR(ground.alphaF(), 0.12, 0.01);

    const std::optional<QTextCharFormat> link = formatOf(*doc, QStringLiteral("the guide"));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->isAnchor());
    EXPECT_TRUE(link->fontUnderline());
    EXPECT_EQ(link->foreground().color(), toQColor(kInk));

    const std::optional<QTextCharFormat> block = formatOf(*doc, QStringLiteral("block line"));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->fontFamilies().toStringList().value(0), monoFamily());
    // The width is the one the document was laid out at, and the ground is expected to span all
    // 300 of it, not just the code's text.
    const std::vector<QRectF> grounds = codeBlockRects(*doc, 300);
    ASSERT_EQ(grounds.size(), 1u);
    // The ground lies between the paragraphs around it.
    const QRectF first = doc->documentLayout()->blockBoundingRect(doc->begin());
    // Three bounds place the ground: at or below the first paragraph, and above the document's
    // end, where "after" still needs room.
    EXPECT_GE(grounds[0].top(), first.bottom());
    EXPECT_LT(grounds[0].bottom(), doc->size().height());
    EXPECT_EQ(grounds[0].width(), 300);
}

} // namespace
} // namespace vel
