/*
 * Checks the PDF operators that PdfDrawTarget writes for drawing calls. The tests draw into a page
 * of an uncompressed document and compare its content stream as text; the content of layers sits
 * in separate objects, so those tests save the document and search the file. A layer is written
 * twice, as a form with the colours and as a mask with the coverage, and the page shows it after
 * restore. Fonts and images are added to the document first, since the target takes both at
 * construction.
 */
#include "rendering/export/pdf/pdf_draw_target.h"

#include "core/debug_log.h"
#include "rendering/export/pdf/pdf_font.h"
#include "rendering/text/web_font_loader.h"

#include <QCoreApplication>
#include <QFile>
#include <QRawFont>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>

namespace vel {
namespace {

// Counts lines that are the operator itself or end in a space and the operator. For m, the line
// "10 8 m" counts and "1 0 0 -1 0 100 cm" does not, because its m follows a c; likewise f* is not
// taken for f.
int countOps(const std::string& text, const std::string& op)
{
    int n = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line == op || (line.size() > op.size() && line.compare(line.size() - op.size() - 1, op.size() + 1, " " + op) == 0))
            ++n;
    return n;
}

// A page of an uncompressed document and a target over it with the Helvetica faces.
struct Page {
    // Comes first because graphics refers to a page inside it. Members are destroyed in reverse
    // order, so the target goes before the document it writes to.
    PdfDocument document{false};
    PdfGraphics& graphics = document.addPage(200, 100);
    PdfFontSet fonts;
    std::unique_ptr<PdfDrawTarget> target;
    explicit Page(const std::function<PdfImageMap(PdfDocument&)>& makeImages = {})
    {
        PdfImageMap images = makeImages ? makeImages(document) : PdfImageMap{};
        fonts.regular = &document.standardFont("Helvetica");
        fonts.bold = &document.standardFont("Helvetica-Bold");
        fonts.italic = &document.standardFont("Helvetica-Oblique");
        fonts.boldItalic = &document.standardFont("Helvetica-BoldOblique");
        target = std::make_unique<PdfDrawTarget>(document, graphics, 100, fonts, std::move(images));
    }
    // The page's operators after the base transform.
    std::string ops()
    {
        // Drops the first line, the base transform. Without a line break find gives npos, npos + 1
        // wraps to 0 and the whole text comes back.
        const std::string& all = graphics.stream().text();
        return all.substr(all.find('\n') + 1);
    }
};

TEST(PdfDrawTargetTest, ThePageIsFlippedOnce)
{
    Page page;
    // PDF counts y upwards from the bottom, the painter downwards from the top. The matrix maps y
    // to 100 - y, so the painter's 0 lands on the upper edge.
    EXPECT_EQ(page.graphics.stream().text(), "1 0 0 -1 0 100 cm\n");
}

TEST(PdfDrawTargetTest, PaintsAsOperators)
{
    // The expected text is exact, order included: path, colour, a graphics state if one is needed,
    // then the paint operator. The at sign stands for the state's object number and is filled in
    // below. Alpha 0.998 is close to 1 but still needs a state.
    const struct {
        const char* name;
        std::function<void(PdfDrawTarget&)> draw;
        std::string expected;
    } cases[] = {
        {"opaque fill", [](PdfDrawTarget& t) { t.drawRect(Rect(1, 2, 11, 22), Paint::fill(Color(0xFFFF0000u))); },
         "1 2 10 20 re\n1 0 0 rg\nf\n"},
        {"alpha 0.998 gets a state", [](PdfDrawTarget& t) { t.drawRect(Rect(0, 0, 1, 1), Paint::fill(withAlpha(Color(0xFF000000u), 0.998))); },
         "0 0 1 1 re\n0 0 0 rg\nq\n/GS@ gs\nf\nQ\n"},
        {"opaque, no state", [](PdfDrawTarget& t) { t.drawRect(Rect(0, 0, 1, 1), Paint::fill(Color(0xFF000000u))); },
         "0 0 1 1 re\n0 0 0 rg\nf\n"},
        {"width 0 strokes 1 wide", [](PdfDrawTarget& t) { t.drawLine({0, 0}, {5, 5}, Paint::stroke(Color(0xFF0000FFu), 0)); },
         "0 0 m\n5 5 l\n0 0 1 RG\n1 w\n0 J\n0 j\nS\n"},
        {"a line is stroked whatever the style", [](PdfDrawTarget& t) { t.drawLine({0, 0}, {5, 0}, Paint::fill(Color(0xFF000000u))); },
         "0 0 m\n5 0 l\n0 0 0 RG\n1 w\n0 J\n0 j\nS\n"},
        {"a punch outside layers writes nothing", [](PdfDrawTarget& t) {
             // Outside a layer there is no mask to cut from, so both erasing blend modes must
             // leave the page untouched.
             Paint p = Paint::fill(Color(0xFF000000u));
             p.blendMode = BlendMode::dstOut;
             t.drawCircle({5, 5}, 3, p);
             p.blendMode = BlendMode::clear;
             t.drawRect(Rect(0, 0, 5, 5), p);
         },
         ""},
        {"clip", [](PdfDrawTarget& t) { t.clipRect(Rect(1, 1, 3, 3)); }, "1 1 2 2 re\nW n\n"},
        {"transforms", [](PdfDrawTarget& t) {
             t.translate(3, 4);
             t.scale(2, 2);
         },
         "1 0 0 1 3 4 cm\n2 0 0 2 0 0 cm\n"},
        {"restore without save", [](PdfDrawTarget& t) { t.restore(); }, ""},
    };
    for (const auto& c : cases) {
        // A new page per case, so that operators of one case cannot show up in the next.
        Page page;
        c.draw(*page.target);
        std::string expected = c.expected;
        const std::string ops = page.ops();
        // The state's name carries its object number.
        const std::size_t at = expected.find('@');
        if (at != std::string::npos) {
            // The match keeps iterators into ops, so ops has to be a named string that lives as
            // long as the match.
            const std::smatch m = [&] {
                std::smatch match;
                std::regex_search(ops, match, std::regex("/GS(\\d+) gs"));
                return match;
            }();
            ASSERT_FALSE(m.empty()) << c.name << "\n" << ops;
            expected.replace(at, 1, m[1].str());
        }
        EXPECT_EQ(ops, expected) << c.name;
    }
}

TEST(PdfDrawTargetTest, RestoreWithoutSaveIsLogged)
{
    DebugLogCapture log;
    Page page;
    page.target->restore();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"PdfDrawTarget.restore: called with no matching save()/saveLayer(), ignoring"});
}

DrawPath recorded(const std::function<void(DrawPath&)>& build)
{
    DrawPath path;
    build(path);
    return path;
}

TEST(PdfDrawTargetTest, PathsAsOperators)
{
    // Paths made with DrawPath::fromPath are written as sampled lines. The expected counts fit a
    // step of 1.5 and a cap of 500: the square's outline of 40 gives 40 / 1.5 = 26.7, so 27 lines;
    // 3000 would give 2000 and stops at 500; 0.001 is too short to write anything.
    QPainterPath longLine(QPointF(0, 0));
    longLine.lineTo(3000, 0);
    QPainterPath step(QPointF(0, 0));
    step.lineTo(1.5, 0);
    QPainterPath speck(QPointF(0, 0));
    speck.lineTo(0.001, 0);
    QPainterPath closedSquare;
    closedSquare.addRect(0, 0, 10, 10);
    const struct {
        const char* name;
        DrawPath path;
        int moves, lines, curves, closes;
    } cases[] = {
        {"recorded", recorded([](DrawPath& p) {
             p.moveTo(0, 0);
             p.lineTo(10, 0);
             p.cubicTo(12, 0, 14, 2, 14, 4);
             p.close();
         }),
         1, 1, 1, 1},
        {"full-turn arc writes only its move", recorded([](DrawPath& p) { p.addArc(Rect(0, 0, 10, 10), 0, 2 * std::numbers::pi); }), 1, 0, 0, 0},
        {"continuing arc has no move", recorded([](DrawPath& p) {
             // (10, 5) is the arc's own start, the point at angle 0 on the circle around (5, 5),
             // so the arc joins without a second move. A quarter turn takes one cubic, a half turn
             // two.
             p.moveTo(10, 5);
             p.addArc(Rect(0, 0, 10, 10), 0, std::numbers::pi / 2);
         }),
         1, 0, 1, 0},
        {"arc of 180 degrees as two cubics", recorded([](DrawPath& p) { p.addArc(Rect(0, 0, 10, 10), 0, std::numbers::pi); }), 1, 0, 2, 0},
        {"arc to a point", recorded([](DrawPath& p) {
             // The points are 10 apart, the diameter for radius 5, so this arc is a half circle.
             p.moveTo(0, 0);
             p.arcToPoint({10, 0}, Radius{5, 5}, true);
         }),
         1, 0, 2, 0},
        {"sampled 3000 long", DrawPath::fromPath(longLine), 1, 500, 0, 0},
        {"sampled 1.5 long", DrawPath::fromPath(step), 1, 1, 0, 0},
        {"sampled 0.001 long", DrawPath::fromPath(speck), 0, 0, 0, 0},
        {"sampled closed contour has no close", DrawPath::fromPath(closedSquare), 1, 27, 0, 0},
    };
    for (const auto& c : cases) {
        Page page;
        page.target->drawPath(c.path, Paint::stroke(Color(0xFF000000u), 2));
        const std::string ops = page.ops();
        EXPECT_EQ(countOps(ops, "m"), c.moves) << c.name << "\n" << ops;
        EXPECT_EQ(countOps(ops, "l"), c.lines) << c.name;
        EXPECT_EQ(countOps(ops, "c"), c.curves) << c.name;
        EXPECT_EQ(countOps(ops, "h"), c.closes) << c.name;
    }
}

TEST(PdfDrawTargetTest, EvenOddFillsAndPointsAreDots)
{
    Page page;
    DrawPath ring = recorded([](DrawPath& p) {
        p.moveTo(0, 0);
        p.lineTo(4, 0);
        p.lineTo(4, 4);
    });
    ring.setFillType(PathFillType::evenOdd);
    page.target->drawPath(ring, Paint::fill(Color(0xFF000000u)));
    // Points come out as filled circles with half the stroke width as radius. The outline starts
    // at the top, so the dot at (10, 10) opens at 10 8.
    Paint dots = Paint::stroke(Color(0xFF00FF00u), 4);
    dots.strokeCap = StrokeCap::round;
    page.target->drawPoints(PointMode::points, {{10, 10}, {20, 10}}, dots);
    const std::string ops = page.ops();
    EXPECT_EQ(countOps(ops, "f*"), 1) << ops;
    // Two circles of radius 2 filled at once.
    EXPECT_NE(ops.find("10 8 m\n"), std::string::npos) << ops;
    EXPECT_NE(ops.find("20 8 m\n"), std::string::npos);
    EXPECT_EQ(countOps(ops, "f"), 1);
}

TEST(PdfDrawTargetTest, ClipsAreWrittenWithTheNonZeroRule)
{
    Page page;
    page.target->clipRRect(RRect::fromRectAndRadius(Rect(0, 0, 20, 10), Radius::circular(2)));
    QPainterPath shape;
    shape.addEllipse(0, 0, 10, 10);
    // Asks for the odd-even rule, yet the clip is expected as W n and not as W* n.
    shape.setFillRule(Qt::OddEvenFill);
    page.target->clipPath(shape);
    const std::string ops = page.ops();
    EXPECT_EQ(countOps(ops, "W n"), 2) << ops;
    EXPECT_EQ(countOps(ops, "W* n"), 0);
}

TEST(PdfDrawTargetTest, ImagesComeFromThePreloadedMapOnly)
{
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(qRgba(255, 0, 0, 128));
    // The map is keyed by cacheKey, which changes when a QImage is altered, so the image must stay
    // as it is between preloading and drawing.
    Page drawn([&image](PdfDocument& document) {
        return PdfImageMap{{image.cacheKey(), document.addImage(pdfImageData(image, false))}};
    });
    drawn.target->drawImageRect(image, Rect(0, 0, 4, 2), Rect(10, 20, 50, 40), Paint::fill(withAlpha(Color(0xFFFFFFFFu), 0.5)));
    const std::string ops = drawn.ops();
    // On the flipped page the image has to be flipped back. The inner matrix maps the image's top,
    // y = 1, to 20 - 20 = 0 and its bottom, y = 0, to -20; the outer one turns these into 20 and
    // 40, the top and bottom of the target rectangle. The state carries the paint's half opacity.
    const std::regex upright(R"(q\n/GS\d+ gs\nq\n1 0 0 -1 10 20 cm\nq\n40 0 0 20 0 -20 cm\n/I(\d+) Do\nQ\nQ\nQ\n)");
    EXPECT_TRUE(std::regex_match(ops, upright)) << ops;

    DebugLogCapture log;
    QImage other(1, 1, QImage::Format_ARGB32);
    Page missing;
    // A layer writes to a form and to a mask, so a skipped image could leave traces in either;
    // even so, one message is expected and not two.
    missing.target->saveLayer(Rect(0, 0, 10, 10), Paint::fill(Color(0xFF000000u)));
    missing.target->drawImageRect(other, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1), Paint::fill(Color(0xFF000000u)));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "PdfDrawTarget.drawImageRect: image was not preloaded via preloadPdfImage() before the paint "
                              "pass started, skipping it (id=" + std::to_string(other.cacheKey()) + ")");
    missing.target->restore();
    // Neither the form nor its mask holds anything.
    const std::string file = missing.document.saveNow();
    EXPECT_EQ(file.find(" re\nf"), std::string::npos) << file;
}

TEST(PdfDrawTargetTest, LayersAreFormsShownThroughTheirCoverage)
{
    Page page;
    PdfDrawTarget& t = *page.target;
    // The layer's opacity goes into the state that shows the form: 0.5 becomes 128 of 255, hence
    // the 0.502 below.
    t.saveLayer(Rect(0, 0, 100, 100), Paint::fill(withAlpha(Color(0xFF000000u), 0.5)));
    t.drawRect(Rect(10, 10, 20, 20), Paint::fill(Color(0xFFFF0000u)));
    Paint punch = Paint::fill(Color(0xFF000000u));
    punch.blendMode = BlendMode::dstOut;
    t.drawCircle({15, 15}, 2, punch);
    t.saveLayer(Rect(30, 30, 40, 40), Paint::fill(Color(0xFF000000u)));
    t.drawRect(Rect(31, 31, 32, 32), Paint::fill(Color(0xFF00FF00u)));
    t.restore();
    t.restore();
    // Nothing drawn into the page until the outer layer is done: then q, its state, the form, Q.
    const std::regex shown(R"(q\n/GS(\d+) gs\nq\n1 0 0 1 0 0 cm\n/X(\d+) Do\nQ\nQ\n)");
    std::smatch m;
    const std::string ops = page.ops();
    ASSERT_TRUE(std::regex_match(ops, m, shown)) << ops;
    const std::string file = page.document.saveNow();
    const std::string state = m[1].str();
    // In a luminosity mask white lets the form show and black hides it.
    const std::regex stateObject("\n" + state + R"( 0 obj\n<< /Type /ExtGState /ca 0.502 /CA 0.502 /SMask << /Type /Mask /S /Luminosity /G (\d+) 0 R >> >>)");
    std::smatch sm;
    ASSERT_TRUE(std::regex_search(file, sm, stateObject)) << file;
    const std::string maskObject = sm[1].str();
    // The line break in front keeps object 12 from being found inside "112 0 obj".
    const std::size_t maskAt = file.find("\n" + maskObject + " 0 obj");
    ASSERT_NE(maskAt, std::string::npos);
    // The first rectangle was drawn in red but appears in white here, because the mask records how
    // much is covered and not the colour.
    const std::string mask = file.substr(maskAt, file.find("endstream", maskAt) - maskAt);
    EXPECT_NE(mask.find("/Group << /S /Transparency /CS /DeviceGray >>"), std::string::npos) << mask;
    // White where drawn, black where punched, and the nested layer's bounds white.
    EXPECT_NE(mask.find("10 10 10 10 re\n1 1 1 rg\nf\n"), std::string::npos) << mask;
    EXPECT_NE(mask.find("0 0 0 rg\nf\n"), std::string::npos) << mask;
    // The nested layer counts with its full bounds, 10 by 10, although it holds a square of 1 by
    // 1.
    EXPECT_NE(mask.find("1 1 1 rg\n30 30 10 10 re\nf\n"), std::string::npos) << mask;
    const std::size_t formAt = file.find("\n" + m[2].str() + " 0 obj");
    const std::string form = file.substr(formAt, file.find("endstream", formAt) - formAt);
    EXPECT_NE(form.find("/Group << /S /Transparency /CS /DeviceRGB >>"), std::string::npos) << form;
    EXPECT_NE(form.find("/BBox [0 0 100 100]"), std::string::npos);
    // The punch is not in the form's content; the nested layer is shown in it with its own resources.
    EXPECT_EQ(form.find("15 13 m"), std::string::npos) << form;
    EXPECT_NE(form.find(" Do\n"), std::string::npos);
    EXPECT_NE(form.find("/Resources << /XObject << /X"), std::string::npos) << form;
}

TEST(PdfDrawTargetTest, SavesInsideALayerReachTheMaskToo)
{
    Page page;
    PdfDrawTarget& t = *page.target;
    t.saveLayer(Rect(0, 0, 10, 10), Paint::fill(Color(0xFF000000u)));
    t.save();
    t.translate(2, 3);
    t.restore();
    t.restore();
    const std::string file = page.document.saveNow();
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n') > 0, true);
    // One copy belongs to the form and one to the mask. If the mask missed a transform, shapes
    // drawn under it would be uncovered in the wrong place.
    std::size_t twice = 0;
    for (std::size_t at = 0; (at = file.find("q\n1 0 0 1 2 3 cm\nQ\n", at)) != std::string::npos; ++at)
        ++twice;
    EXPECT_EQ(twice, 2u) << file;
}

// ---- Text ----

TextSpan label(const std::string& text, TextStyle style = {}, std::optional<Paint> foreground = {})
{
    TextSpan span;
    span.text = text;
    span.style = style;
    span.foreground = foreground;
    return span;
}

TEST(PdfDrawTargetTest, ARunIsOneTextObjectAtItsBaseline)
{
    Page page;
    TextStyle style;
    style.family = "Inter";
    style.size = 12;
    page.target->drawLabel({10, 20}, label("AV", style));
    const std::string ops = page.ops();
    // 41 and 56 are the codes of A and V; a number between them, if there is one, shifts the
    // second glyph. The -1 in the matrix turns the glyphs upright again on the flipped page.
    const std::regex run(R"(q\n1 0 0 -1 ([\d.]+) ([\d.]+) cm\n0 0 0 rg\nBT\n/F\d+ 12 Tf\n0 0 Td\n\[<41>( -?[\d.]+ )?<56>\] TJ\nET\nQ\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ops, m, run)) << ops;
    EXPECT_NEAR(std::stod(m[1].str()), 10, 0.01);
    // The label is placed by its top but the text by its baseline, so y must be more than 20.
    EXPECT_GT(std::stod(m[2].str()), 20);
}

TEST(PdfDrawTargetTest, RunStylesAsOperators)
{
    // Half opacity asks for a state, and a stroke paint for text mode 1, which outlines glyphs
    // without filling them; hence no fill colour is expected.
    Paint halo = Paint::stroke(withAlpha(Color(0xFFFFFFFFu), 0.5), 3);
    Paint clear = Paint::fill(Color(0xFF000000u));
    clear.blendMode = BlendMode::clear;
    // Helvetica's A is 667 thousandths wide, so 6.67 at size 10. On the text's upright axes the
    // underline runs at -0.8, below the baseline, and the line-through at 2.8, above it; both are
    // 0.5 thick.
    TextStyle underlined;
    underlined.size = 10;
    underlined.decoration = TextDecoration{true, false};
    TextStyle struck;
    struck.size = 10;
    struck.decoration = TextDecoration{false, true};
    TextStyle bold;
    bold.weight = 700;
    const struct {
        const char* name;
        TextSpan span;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"halo stroke", label("A", {}, halo), {"/GS", "1 1 1 RG\n3 w\n", "1 Tr\n"}, {"rg\n"}},
        {"underline", label("A", underlined), {"0.5 w\n0 -0.8 m\n6.67 -0.8 l\nS\n"}, {"2.8 m"}},
        {"line-through", label("A", struck), {"0.5 w\n0 2.8 m\n6.67 2.8 l\nS\n"}, {"-0.8 m"}},
        {"unset size is 14", label("A"), {" 14 Tf\n"}, {}},
        {"clear blend writes nothing outside layers", label("A", {}, clear), {}, {"BT"}},
    };
    for (const auto& c : cases) {
        Page page;
        page.target->drawLabel({0, 0}, c.span);
        const std::string ops = page.ops();
        for (const std::string& s : c.present)
            EXPECT_NE(ops.find(s), std::string::npos) << c.name << ": " << s << "\n" << ops;
        for (const std::string& s : c.absent)
            EXPECT_EQ(ops.find(s), std::string::npos) << c.name << ": " << s << "\n" << ops;
    }
    Page boldPage;
    // Weight 700 alone picks the bold face; the size is not set, so 14 applies here as well.
    boldPage.target->drawLabel({0, 0}, label("A", bold));
    EXPECT_NE(boldPage.ops().find("/" + boldPage.fonts.bold->name() + " 14 Tf"), std::string::npos) << boldPage.ops();
}

TEST(PdfDrawTargetTest, AClearRunOnlyPunchesTheLayerMask)
{
    Page page;
    Paint clear = Paint::fill(Color(0xFF000000u));
    clear.blendMode = BlendMode::clear;
    page.target->saveLayer(Rect(0, 0, 50, 50), Paint::fill(Color(0xFF000000u)));
    // Clearing takes away coverage and adds no colour, so nothing of this run belongs in the form.
    page.target->drawLabel({0, 0}, label("A", {}, clear));
    page.target->restore();
    const std::string file = page.document.saveNow();
    // One text object in the whole file: the mask's, in black.
    std::size_t texts = 0;
    for (std::size_t at = 0; (at = file.find("BT\n", at)) != std::string::npos; ++at)
        ++texts;
    EXPECT_EQ(texts, 1u);
    EXPECT_NE(file.find("0 0 0 rg\nBT\n"), std::string::npos) << file;
}

TEST(PdfDrawTargetTest, ScriptSlotsSitAtTheirBoxTopPlusTheirBaseline)
{
    Page page;
    TextSpan span = label("H");
    TextSpan slot;
    slot.placeholder = true;
    span.children.push_back(slot);
    // This slot holds the text 2 in its own style. scriptBaseline is the distance from the top of
    // the slot's box down to the baseline of that text.
    InlineImagePlaceholder p;
    p.width = 8;
    p.height = 10;
    p.scriptText = "2";
    TextStyle small;
    small.size = 8;
    p.scriptStyle = small;
    p.scriptBaseline = 7;
    LabelOptions options;
    options.placeholders = {p};
    page.target->drawLabel({100, 50}, span, options);
    // Runs the same layout again to learn where the slot landed; with the label at (100, 50) the
    // text must start at 100 + box.left and 50 + box.top + 7.
    const LabelLayoutPtr layout = layoutLabel(span, TextAlign::left, 0, std::numeric_limits<double>::infinity(), {p});
    const Rect box = layout->placeholderBoxes().at(0);
    const std::string expected = "q\n1 0 0 -1 " + pdfNumber(100 + box.left) + " " + pdfNumber(50 + box.top + 7) + " cm\n";
    EXPECT_NE(page.ops().find(expected), std::string::npos) << expected << page.ops();
}

TEST(PdfDrawTargetTest, TextAdvancesComeFromTheFaceAndGlyphsSitAtTheCarets)
{
    const std::optional<QByteArray> inter = WebFontLoader::instance().bundledFontBytes("Inter", 400, false);
    if (!inter)
        GTEST_SKIP() << "the font packages are not installed";
    PdfDocument document(false);
    PdfGraphics& graphics = document.addPage(300, 100);
    // One face serves all four styles, so the advances read from it below apply whichever of them
    // the target picks.
    PdfFont& face = document.embedTrueType(*inter);
    PdfFontSet fonts{&face, &face, &face, &face, {}};
    PdfDrawTarget target(document, graphics, 100, fonts, {});
    TextStyle style;
    style.family = "Inter";
    style.size = 20;
    const TextSpan span = label("AVATAR", style);
    target.drawLabel({0, 0}, span);
    // The face's own glyph ids and advances.
    QRawFont raw(*inter, 1000, QFont::PreferNoHinting);
    // At a pixel size of 1000 the advances come out in thousandths of the font size, the unit the
    // face uses too; hinting is off so that it does not alter them.
    const QList<quint32> ids = raw.glyphIndexesForString(QStringLiteral("A"));
    ASSERT_EQ(face.glyph(U'A').code, ids.front());
    EXPECT_DOUBLE_EQ(face.glyph(U'A').advance, raw.advancesForGlyphIndexes(ids).front().x());
    // Replaying the TJ array puts each glyph on the paragraph's caret.
    const std::string ops = graphics.stream().text();
    const std::size_t open = ops.find('[');
    const std::string array = ops.substr(open + 1, ops.find(']', open) - open - 1);
    const LabelLayoutPtr layout = layoutLabel(span);
    const std::vector<double> carets = layout->paragraph->caretsOf(0, 6);
    // Six letters have seven carets: one before each letter and one after the last.
    ASSERT_EQ(carets.size(), 7u);
    std::vector<double> starts;
    // The pen follows the rules of TJ: a glyph moves it on by its advance, a number moves it back
    // by that many thousandths of the font size. At size 20 an advance of 700 adds 14 and a number
    // of 50 takes off 1.
    double pen = 0;
    std::istringstream tokens(array);
    std::string token;
    const std::u32string text = U"AVATAR";
    std::size_t glyph = 0;
    while (tokens >> token) {
        if (token.front() == '<') {
            // Glyph codes take four hex digits each. A token with eight digits between its
            // brackets has size 10, so i takes the values 1 and 5 and two glyphs are read.
            for (std::size_t i = 1; i + 4 <= token.size() - 1; i += 4) {
                starts.push_back(pen);
                pen += face.glyph(text[glyph++]).advance * 20 / 1000;
            }
        } else {
            pen -= std::stod(token) * 20 / 1000;
        }
    }
    ASSERT_EQ(starts.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(starts[i], carets[i] - carets[0], 0.01) << i;
}

} // namespace
} // namespace vel
