// Lua colouring of a document block by block: every character's colour matches tokenizing the whole text
// after any sequence of edits, the colours come from the scheme, and an edit colours only what it can change.

#include "pages/professional/widgets/lua_syntax_controller.h"

#include "provider/app_color_scheme.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <random>
#include <set>

namespace vel {
namespace {

// Six colours apart from each other and from the grey a new controller starts with.
LuaSyntaxColors distinctColors()
{
    LuaSyntaxColors colors;
    colors.byKind = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004, 0xFF000005, 0xFF000006};
    return colors;
}

// The document's text as the controller sees it: its blocks joined by line breaks.
QString joinedText(const QTextDocument& document)
{
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            text += QLatin1Char('\n');
        text += block.text();
    }
    return text;
}

// The first character whose colour differs from what tokenizing the whole text gives; -1 when none.
qsizetype firstMiscoloured(const QTextDocument& document, const LuaSyntaxColors& colors)
{
    const QString text = joinedText(document);
    std::vector<Argb> expected(static_cast<std::size_t>(text.size()), 0);
    for (const LuaToken& token : tokenizeLua(text))
        for (qsizetype i = token.start; i < token.end; ++i)
            expected[static_cast<std::size_t>(i)] = colors.of(token.kind);
    qsizetype offset = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        std::vector<Argb> actual(static_cast<std::size_t>(block.length() - 1), 0);
        for (const QTextLayout::FormatRange& range : block.layout()->formats())
            for (int i = range.start; i < range.start + range.length && i < static_cast<int>(actual.size()); ++i)
                actual[static_cast<std::size_t>(i)] = range.format.foreground().color().rgba();
        for (std::size_t i = 0; i < actual.size(); ++i)
            if (actual[i] != expected[static_cast<std::size_t>(offset) + i])
                return offset + static_cast<qsizetype>(i);
        offset += block.length();
    }
    return -1;
}

// The field's layout over the document (without one the document reports no edits), and the controller's
// first full colouring, queued when it is given the document, run.
void settleController(QTextDocument& document)
{
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    QCoreApplication::processEvents();
}

TEST(LuaSyntaxController, ColoursComeFromTheSchemeOnePerKindAndStartGrey)
{
    QTextDocument document(QStringLiteral("local s = 'x' -- c"));
    LuaSyntaxController controller(&document);
    settleController(document);
    const QTextBlock block = document.begin();
    ASSERT_FALSE(block.layout()->formats().isEmpty());
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        EXPECT_EQ(range.format.foreground().color().rgba(), 0xFF808080u);

    const ColourScheme zinc = scheme(AppColorScheme::zinc, false);
    const LuaSyntaxColors colors = LuaSyntaxColors::fromScheme(zinc);
    const std::set<Argb> distinct(colors.byKind.begin(), colors.byKind.end());
    EXPECT_EQ(distinct.size(), kLuaTokenKindCount);
    EXPECT_EQ(distinct, (std::set<Argb>{zinc[ColourRole::mutedForeground], zinc[ColourRole::foreground], 0xFFFF3352,
                                        0xFF8BDC00, 0xFF2890FF, 0xFFEDBA18}));

    // A new scheme colours the text already there.
    controller.setColors(colors);
    EXPECT_EQ(firstMiscoloured(document, colors), -1);
    const LuaSyntaxColors light = LuaSyntaxColors::fromScheme(scheme(AppColorScheme::zinc, true));
    controller.setColors(light);
    EXPECT_EQ(firstMiscoloured(document, light), -1);
}

TEST(LuaSyntaxController, EveryCharacterMatchesTheWholeTextAfterRandomEdits)
{
    static const char16_t* const pieces[] = {
        u"--[[", u"]]", u"[[", u"]", u"[", u"--", u"-", u"'", u"\"", u"\\", u"\n", u"\n", u"\r\n", u"x", u"local ",
        u"1.5", u"0x1F", u"e3", u" ", u"  ", u"end", u"print", u"CanvasObject.new", u"\u00A0", u"\u2028", u"=",
    };
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        QTextDocument document;
        LuaSyntaxController controller(&document);
        settleController(document);
        const LuaSyntaxColors colors = distinctColors();
        controller.setColors(colors);
        for (int step = 0; step < 60; ++step) {
            QTextCursor cursor(&document);
            const int length = document.characterCount() - 1;
            const int at = std::uniform_int_distribution<int>(0, length)(random);
            cursor.setPosition(at);
            if (std::uniform_int_distribution<int>(0, 3)(random) == 0 && at < length) {
                const int span = std::uniform_int_distribution<int>(1, std::min(6, length - at))(random);
                cursor.setPosition(at + span, QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
            } else {
                const auto piece = pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
                cursor.insertText(QString::fromUtf16(piece));
            }
            const qsizetype wrong = firstMiscoloured(document, colors);
            ASSERT_EQ(wrong, -1) << "seed " << seed << " step " << step << " text \""
                                 << joinedText(document).toStdString() << "\"";
        }
    }
}

TEST(LuaSyntaxController, AnEditColoursOnlyTheBlocksItCanChange)
{
    QString text;
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral("local v%1 = %1 -- line\n").arg(i);
    QTextDocument document(text);
    LuaSyntaxController controller(&document);
    settleController(document);
    controller.setColors(distinctColors());

    struct Case {
        const char* what;
        int line;
        int column;
        QString insert;
        std::int64_t atMost;
    };
    const Case cases[] = {
        {"a word on one line", 100, 3, QStringLiteral("x"), 1},
        // A block comment opened at line 150 runs to the end: the 51 lines from there are coloured again...
        {"a block comment opened", 150, 0, QStringLiteral("--[["), 52},
        // ...and so are they when it is closed on the same line.
        {"the block comment closed", 150, 4, QStringLiteral("]]"), 52},
        {"a line comment", 20, 0, QStringLiteral("--"), 1},
    };
    for (const Case& c : cases) {
        const std::int64_t before = controller.highlightedBlocks();
        QTextCursor cursor(&document);
        cursor.setPosition(document.findBlockByNumber(c.line).position() + c.column);
        cursor.insertText(c.insert);
        EXPECT_LE(controller.highlightedBlocks() - before, c.atMost) << c.what;
        EXPECT_EQ(firstMiscoloured(document, distinctColors()), -1) << c.what;
    }
}

} // namespace
} // namespace vel
