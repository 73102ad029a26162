/*
 * Checks the PDF writer from its smallest pieces upwards: numbers, strings and dates as text, then
 * path operators, then whole documents, image bytes and the built-in Helvetica faces. The graphics
 * and document tests turn compression off, so the output can be searched as plain text; one test
 * turns it on to see a stream shrink while it grows. In the document test, forms are drawn,
 * finished and painted on a page before the save, because the save decides what to write by
 * following references from the page.
 */
#include "rendering/export/pdf/pdf_writer.h"

#include "core/debug_log.h"
#include "rendering/export/pdf/pdf_font.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace vel {
namespace {

// Values are rounded to four decimals and trailing zeros dropped: 0.551784 gives 0.5518, and
// 123456.78901 gives 123456.7890 and so 123456.789. PDF has no exponent notation, so 1e21 must be
// spelled out in full. -0.00001 rounds to a negative zero, which has to lose its sign as well.
TEST(PdfNumberTest, PlainDecimalsWithoutExponentOrNegativeZero)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},          {-0.0, "0"},         {-0.00001, "0"},      {300.6, "300.6"},
        {612.4, "612.4"},    {1.0, "1"},          {-2.5, "-2.5"},       {0.551784, "0.5518"},
        {1e-7, "0"},         {1e21, "1000000000000000000000"},         {0.998, "0.998"},
        {123456.78901, "123456.789"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdfNumber(c.value), c.text) << c.value;
}

// PDF has no spelling for nan or inf, so one bad coordinate must not spoil the whole stream. Each
// call logs its own line, hence two lines for two calls.
TEST(PdfNumberTest, NonFiniteIsWrittenAsZeroAndLogged)
{
    DebugLogCapture log;
    EXPECT_EQ(pdfNumber(std::numeric_limits<double>::quiet_NaN()), "0");
    EXPECT_EQ(pdfNumber(std::numeric_limits<double>::infinity()), "0");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "PdfDrawTarget: non-finite value (nan) in output, writing 0 instead");
    EXPECT_EQ(log.lines()[1], "PdfDrawTarget: non-finite value (inf) in output, writing 0 instead");
}

// Printable ASCII stays as it is, with parentheses and backslashes escaped because they delimit
// the string. One character outside that range switches the whole string to UTF-16BE: Ł is U+0141,
// so its bytes 01 41 come out as \001 and A. The null character in the last row forces the same
// switch, and the low byte of the parenthesis after it still needs its backslash.
TEST(PdfTextStringTest, EscapesAndEncodings)
{
    const struct {
        QString text;
        std::string pdf;
    } cases[] = {
        {QStringLiteral("Central"), "(Central)"},
        {QStringLiteral("a(b)c\\d"), "(a\\(b\\)c\\\\d)"},
        // UTF-16BE with its byte-order mark, each byte outside printable ASCII in octal.
        {QStringLiteral("Łódź"), "(\\376\\377\\001A\\000\\363\\000d\\001z)"},
        {QString(QChar(0)) + QStringLiteral(")"), "(\\376\\377\\000\\000\\000\\))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdfTextString(c.text), c.pdf) << c.text.toStdString();
}

TEST(PdfDateTest, LocalTimeWithItsOffset)
{
    // A negative offset with a half hour shows that the sign is written once, in front of the
    // hours, and that the minutes are kept. The clock time stays local and is not converted to
    // UTC.
    const QDateTime time(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone(-(3 * 3600 + 30 * 60)));
    EXPECT_EQ(pdfDateString(time), "(D:20260304050607-03'30')");
}

// Operators of one stream as written.
std::string operators(const std::function<void(PdfGraphics&)>& draw)
{
    PdfGraphics g(false);
    draw(g);
    return g.stream().text();
}

// Counts the lines whose last word is the operator. It must fill the line, as h does, or follow a
// space, as in "0 -10 m"; otherwise a longer operator ending in the same letter would be counted
// too.
int count(const std::string& text, const std::string& op)
{
    int n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.size() >= op.size() && line.compare(line.size() - op.size(), op.size(), op) == 0
            && (line.size() == op.size() || line[line.size() - op.size() - 1] == ' '))
            ++n;
    return n;
}

// An arc takes its start point first and continues from there, so it writes no move of its own. It
// is split into one curve per quarter turn: a half turn gives 2, three quarters give 3. A radius
// of 1 cannot span a chord of 20, so it grows to 10 and becomes a half turn, again 2 curves.
TEST(PdfGraphicsTest, ShapesAsOperators)
{
    const struct {
        const char* name;
        std::function<void(PdfGraphics&)> draw;
        int moves, lines, curves, closes;
    } cases[] = {
        {"ellipse", [](PdfGraphics& g) { g.ellipse(10, 10, 5, 5); }, 1, 0, 4, 0},
        {"rounded rect", [](PdfGraphics& g) { g.roundedRect(0, 0, 20, 10, 2, 2); }, 1, 4, 4, 0},
        {"half turn", [](PdfGraphics& g) { g.arc(0, 0, 10, 10, false, true, 20, 0); }, 0, 0, 2, 0},
        {"three quarters", [](PdfGraphics& g) { g.arc(10, 0, 10, 10, true, true, 0, 10); }, 0, 0, 3, 0},
        {"radius too short grows", [](PdfGraphics& g) { g.arc(0, 0, 1, 1, false, true, 20, 0); }, 0, 0, 2, 0},
        {"tiny radius is a line", [](PdfGraphics& g) { g.arc(0, 0, 1e-11, 5, false, true, 20, 0); }, 0, 1, 0, 0},
        {"equal ends add nothing", [](PdfGraphics& g) { g.arc(3, 4, 10, 10, true, true, 3, 4); }, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const std::string ops = operators(c.draw);
        EXPECT_EQ(count(ops, "m"), c.moves) << c.name << "\n" << ops;
        EXPECT_EQ(count(ops, "l"), c.lines) << c.name;
        EXPECT_EQ(count(ops, "c"), c.curves) << c.name;
        EXPECT_EQ(count(ops, "h"), c.closes) << c.name;
    }
}

TEST(PdfGraphicsTest, CircleUsesTheKappaAndStartsAtTheTop)
{
    // The control points lie 0.551784 of the radius along the tangents, 5.5178 for a radius of 10.
    // With y growing downwards the top is (0,-10), and the first quarter runs from there to
    // (10,0).
    const std::string ops = operators([](PdfGraphics& g) { g.ellipse(0, 0, 10, 10); });
    EXPECT_EQ(ops.substr(0, ops.find('\n')), "0 -10 m");
    EXPECT_NE(ops.find("5.5178 -10 10 -5.5178 10 0 c"), std::string::npos) << ops;
}

TEST(PdfGraphicsTest, HalfTurnArcEndsExactlyAndBulgesTheSweepSide)
{
    // From (0,0) to (20,0) with the sweep flag: through increasing angles, so over the top in y-down space.
    const std::string ops = operators([](PdfGraphics& g) { g.arc(0, 0, 10, 10, false, true, 20, 0); });
    // The first quarter ends at the top of the arc, (10,-10), and the second at the given end
    // point. The match is on exact text, so a remainder from sine or cosine in the last point
    // would show.
    EXPECT_NE(ops.find(" 10 -10 c\n"), std::string::npos) << ops;
    EXPECT_NE(ops.find(" 20 0 c\n"), std::string::npos) << ops;
}

// The three arguments together form the key: an equal set returns the number already given out,
// and a change in any one of them makes a new state. Swapping which opacity is set counts as a
// change too.
TEST(PdfDocumentTest, GraphicStatesAreSharedPerOpacitiesAndMask)
{
    PdfDocument document(false);
    const int a = document.graphicState(0.5, std::nullopt);
    EXPECT_EQ(document.graphicState(0.5, std::nullopt), a);
    EXPECT_NE(document.graphicState(std::nullopt, 0.5), a);
    EXPECT_NE(document.graphicState(0.5, 0.5), a);
    EXPECT_NE(document.graphicState(0.5, std::nullopt, 7), a);
}

TEST(PdfDocumentTest, OnlyReferencedObjectsAreWrittenAndEachStreamListsItsNames)
{
    PdfDocument document(false);
    PdfGraphics& page = document.addPage(612.4, 300.6);
    // An unused font, an image and a form never drawn, a graphic state nobody sets.
    document.standardFont("Helvetica-Bold");
    // Adding an image or finishing a form merely registers it. The assertions after the save
    // expect neither in the file, since nothing on the page refers to them.
    const PdfImage image = document.addImage(pdfImageData(QImage(2, 2, QImage::Format_RGB32), false));
    std::unique_ptr<PdfForm> lost = document.newForm(Rect(0, 0, 5, 5), false);
    lost->graphics.raw("0 0 5 5 re f\n");
    document.finishForm(*lost);
    document.graphicState(0.25, std::nullopt);
    // A form that draws with a font of its own, painted on the page.
    std::unique_ptr<PdfForm> form = document.newForm(Rect(0, 0, 10, 10), false);
    PdfFont& font = document.standardFont("Helvetica");
    form->graphics.raw("BT\n");
    form->graphics.setFont(font, 12);
    form->graphics.raw("<41> Tj\nET\n");
    font.glyph(U'A');
    document.finishForm(*form);
    // Setting the state and painting the form are what make both reachable from the page, and
    // through the form its font.
    page.setGraphicState(document.graphicState(0.5, std::nullopt));
    page.paintXObject(form->name(), form->object, 1, 1, 0, 0);

    const int fontObject = font.object(); // saving spends the fonts
    const std::string file = document.saveNow();
    EXPECT_NE(file.find("/MediaBox [0 0 612.4 300.6]"), std::string::npos);
    // The leading newline ties the match to the start of a line, so that object 5 is not found
    // inside "15 0 obj".
    const auto written = [&](int object) { return file.find("\n" + std::to_string(object) + " 0 obj") != std::string::npos; };
    EXPECT_FALSE(written(image.object));
    EXPECT_FALSE(written(lost->object));
    EXPECT_TRUE(written(form->object));
    EXPECT_TRUE(written(fontObject));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\0'), 0);
    // The page lists the form and the state, not the font; the form lists the font.
    const std::regex page_(R"(/Type /Page /Parent \d+ 0 R /MediaBox \[[^\]]*\] /Resources << /XObject << /X\d+ \d+ 0 R >> /ExtGState << /GS\d+ \d+ 0 R >> >>)");
    EXPECT_TRUE(std::regex_search(file, page_)) << file;
    // The font's resource name carries its object number, which is why that number had to be read
    // before the save.
    EXPECT_NE(file.find("/Resources << /Font << /F" + std::to_string(fontObject)), std::string::npos);
    EXPECT_EQ(file.find("Helvetica-Bold"), std::string::npos);
}

// 20000 lines of 15 bytes make 300000 bytes, more than twice the limit of 131072 checked in the
// loop. The pending text can stay below it only if grow() moves text out as it goes; finish() then
// returns the compressed whole.
TEST(PdfDocumentTest, StreamsDeflateAsTheyGrow)
{
    PdfStreamBuffer buffer(true);
    for (int i = 0; i < 20000; ++i) {
        buffer.text() += "0 0 10 10 re f\n";
        buffer.grow();
        ASSERT_LT(buffer.text().size(), std::size_t(1 << 17));
    }
    const std::string bytes = buffer.finish();
    EXPECT_LT(bytes.size(), std::size_t(20000));
}

TEST(PdfImageDataTest, OpaqueImagesHaveNoMaskAndANullImageFails)
{
    QImage opaque(3, 2, QImage::Format_RGB32);
    opaque.fill(qRgb(10, 20, 30));
    const PdfImageData plain = pdfImageData(opaque, false);
    // Six pixels of three bytes each, in row order with no padding between the rows. An image
    // without an alpha channel leaves alpha empty, which stands for "no mask", whereas the ARGB
    // pixel below yields one byte, 64 or 0x40.
    EXPECT_EQ(plain.rgb, std::string("\x0a\x14\x1e", 3) + std::string("\x0a\x14\x1e", 3) + std::string("\x0a\x14\x1e", 3)
                             + std::string("\x0a\x14\x1e", 3) + std::string("\x0a\x14\x1e", 3) + std::string("\x0a\x14\x1e", 3));
    EXPECT_TRUE(plain.alpha.empty());
    QImage clear(1, 1, QImage::Format_ARGB32);
    clear.fill(qRgba(0, 0, 0, 64));
    EXPECT_EQ(pdfImageData(clear, false).alpha, std::string("\x40", 1));
    // A null image must raise an error and not produce an empty picture.
    try {
        pdfImageData(QImage(), true);
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "PdfDrawTarget: could not read raw RGBA bytes from image");
    }
}

TEST(PdfFontTest, HelveticaWritesQuestionMarksForWhatLatin1Lacks)
{
    DebugLogCapture log;
    PdfDocument document(false);
    PdfFont& regular = document.standardFont("Helvetica");
    PdfFont& bold = document.standardFont("Helvetica-Bold");
    // Advances are in thousandths of the font size, and codes up to 0xFF are Latin-1, so é keeps
    // its value 0xE9. Ł and → lie outside Latin-1 and fall back to the question mark.
    EXPECT_EQ(regular.glyph(U'A').advance, 667);
    EXPECT_EQ(regular.glyph(U'é').code, 0xE9);
    EXPECT_EQ(regular.glyph(U'Ł').code, '?');
    EXPECT_EQ(bold.glyph(U'Ł').code, '?');
    EXPECT_EQ(bold.glyph(U'→').code, '?');
    // Once per character and document, whichever face meets it.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "PdfDrawTarget: 'Ł' (U+0141) is not in Helvetica, writing ? instead");
    EXPECT_EQ(log.lines()[1], "PdfDrawTarget: '→' (U+2192) is not in Helvetica-Bold, writing ? instead");
}

} // namespace
} // namespace vel
