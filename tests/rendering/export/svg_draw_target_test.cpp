/*
 * Draws on SvgDrawTarget and compares the SVG text it builds, often character for character, so a
 * changed attribute order or number format fails a test. Most cases go through drawn, which runs a
 * drawing on a fresh target and hands it to built; built waits for the finished document, and
 * bodyOf cuts off the frame so that a case states just the drawn elements. Drawing has to be
 * complete and its saves balanced before build is called. Clips, masks and the style sheet are
 * expected inside defs, with the body referring to clips and masks by numbered ids.
 */
#include "rendering/export/svg_draw_target.h"

#include "core/debug_log.h"
#include "rendering/export/svg_markup.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <regex>

using namespace vel;

namespace {

// The value is alpha, red, green, blue, so this is opaque red and appears in the markup as #ff0000
// with opacity 1.
const Color kRed(0xFFFF0000u);

// The default bounds show up as the view box "0 0 10 5", and a white background adds a rect of
// that size before the drawing.
std::string built(SvgDrawTarget& target, const std::string& background = "white", const std::string& css = "",
                  Rect bounds = Rect(0, 0, 10, 5))
{
    const UiFuture<std::shared_ptr<const std::string>> document = target.build(background, css, bounds);
    // Draining the UI tasks by hand lets the future complete without an event loop. The limit of
    // 1000 rounds keeps a future that never becomes ready from hanging the test.
    for (int i = 0; i < 1000 && !document.isReady(); ++i)
        drainUiTasks();
    return *document.value();
}

// The document with the drawing made on a fresh target.
std::string drawn(const std::function<void(SvgDrawTarget&)>& draw, const std::string& background = "transparent")
{
    SvgDrawTarget target;
    draw(target);
    return built(target, background);
}

// The markup between the view box's defs (and background) and the end: what was drawn.
std::string bodyOf(const std::string& document)
{
    // Both "<defs/>" and "</defs>" are 7 characters long, and the 6 taken off the end are
    // "</svg>". A background rect would remain in the result, but drawn's default of transparent
    // writes none.
    const std::size_t start = document.find("<defs/>");
    const std::size_t from = start == std::string::npos ? document.find("</defs>") + 7 : start + 7;
    return document.substr(from, document.size() - from - 6);
}

bool wellFormed(const std::string& document)
{
    QXmlStreamReader reader(QByteArray::fromStdString(document));
    // atEnd also turns true after a parse error, so the loop ends on broken input and hasError
    // tells the two endings apart.
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

TEST(SvgDrawTarget, GroupsTransformsAroundWhatTheyHold)
{
    SvgDrawTarget target;
    target.save();
    target.translate(10, 20);
    target.drawRect(Rect(0, 0, 10, 5), Paint::fill(kRed));
    target.restore();
    // The save itself leaves no element; the translate opens the group and restore closes it. The
    // first rect is the background, which happens to have the same size as the drawn one.
    EXPECT_EQ(built(target),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 5\"><defs/><rect x=\"0\" y=\"0\" width=\"10\" "
              "height=\"5\" fill=\"white\"/><g transform=\"translate(10,20)\"><rect x=\"0\" y=\"0\" width=\"10\" "
              "height=\"5\" fill=\"#ff0000\" fill-opacity=\"1\"/></g></svg>");
}

TEST(SvgDrawTarget, BackgroundStyleSheetAndUnbalancedSaves)
{
    EXPECT_EQ(drawn([](SvgDrawTarget&) {}, "transparent"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 5\"><defs/></svg>");
    SvgDrawTarget styled;
    EXPECT_EQ(built(styled, "transparent", "a{}"),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 5\"><defs><style>a{}</style></defs></svg>");

    // The capture has to exist before the surplus restore, which logs at once. The call is
    // otherwise ignored, and the document still builds.
    DebugLogCapture log;
    SvgDrawTarget surplus;
    surplus.restore();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"SvgDrawTarget: restore() with no matching save(), ignoring"});
    EXPECT_NO_THROW(built(surplus));

    SvgDrawTarget open;
    open.save();
    // A save left open makes the build call itself throw, so no future has to be waited for.
    EXPECT_THROW(open.build("white", "", Rect(0, 0, 1, 1)), std::runtime_error);
}

TEST(SvgDrawTarget, NumbersHaveAtMostThreeDecimals)
{
    // Trailing zeros are dropped, 1234.56789 rounds up to 1234.568, and 1e21 is written out
    // without an exponent. -0.0004 rounds to zero and loses its sign, so "-0" never stands for it.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.5"}, {2, "2"}, {0.1, "0.1"}, {-0.0004, "0"}, {-2.25, "-2.25"}, {1234.56789, "1234.568"}, {1e21, "1000000000000000000000"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(svgNumber(value), text) << value;
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        DebugLogCapture log;
        EXPECT_EQ(svgNumber(bad), "0");
        ASSERT_EQ(log.lines().size(), 1u);
        // The two checks match the text on either side of the value, which leaves the spelling of
        // NaN and infinity open.
        EXPECT_TRUE(log.contains("SvgDrawTarget: non-finite value (")) << log.lines().front();
        EXPECT_TRUE(log.contains(") in output, writing 0 instead"));
    }
}

TEST(SvgDrawTarget, PathDataFromRecordedOpsOrSampledContours)
{
    DrawPath closed;
    closed.moveTo(0, 0);
    closed.lineTo(10, 0);
    closed.close();
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(10, 0);
    // Rect takes left, top, right and bottom, so this is a circle of radius 10 around the origin,
    // and angle 0 lies at (10, 0).
    const Rect circle(-10, -10, 10, 10);
    DrawPath quarterBack;
    // A negative sweep runs towards negative y, from (10, 0) to (0, -10), and gives sweep flag 0.
    quarterBack.addArc(circle, 0, -std::numbers::pi / 2);
    DrawPath mostOfIt;
    // Three quarters of a turn end at the same point (0, -10) as the quarter back. Only the flags
    // tell the arcs apart: large-arc is 1 because the sweep exceeds half a turn, and sweep is 1
    // because it is positive.
    mostOfIt.addArc(circle, 0, 1.5 * std::numbers::pi);
    DrawPath joined;
    // The path already stands where the arc starts, so no line is expected between the move and
    // the arc.
    joined.moveTo(10, 0);
    joined.addArc(circle, 0, std::numbers::pi / 2);
    DrawPath cubic;
    cubic.moveTo(0, 0);
    cubic.cubicTo(1, 2, 3, 4, 5, 6);

    // A path made by fromPath is written from sampled points: its line of length 10 becomes five
    // steps of 2. The other paths keep the operations they were built with.
    const std::vector<std::pair<DrawPath, std::string>> cases = {
        {closed, "M 0 0 L 10 0 Z"},
        {DrawPath::fromPath(line), "M 0 0 L 2 0 L 4 0 L 6 0 L 8 0 L 10 0"},
        {quarterBack, "M 10 0 A 10 10 0 0 0 0 -10"},
        {mostOfIt, "M 10 0 A 10 10 0 1 1 0 -10"},
        {joined, "M 10 0 A 10 10 0 0 1 0 10"},
        {cubic, "M 0 0 C 1 2, 3 4, 5 6"},
        {DrawPath(), ""},
    };
    for (const auto& [path, data] : cases)
        EXPECT_EQ(SvgDrawTarget::pathData(path), data);
    // An empty path draws nothing at all.
    EXPECT_EQ(bodyOf(drawn([](SvgDrawTarget& t) { t.drawPath(DrawPath(), Paint::fill(kRed)); })), "");
}

TEST(SvgDrawTarget, PaintsWriteTheirAttributesInOrder)
{
    // Alpha 0x80 is 128 of 255, or 0.50196, which the three-decimal limit turns into 0.502.
    Paint stroke = Paint::stroke(Color(0x80102030u), 2.5);
    stroke.strokeCap = StrokeCap::round;
    stroke.strokeJoin = StrokeJoin::bevel;
    Paint multiply = Paint::fill(kRed);
    // The expected markup below has no trace of the blend mode: a multiply paint is written like a
    // plain fill.
    multiply.blendMode = BlendMode::multiply;
    DrawPath evenOdd;
    evenOdd.moveTo(0, 0);
    evenOdd.lineTo(1, 1);
    evenOdd.setFillType(PathFillType::evenOdd);
    // Two cases change shape on the way. An SVG rect has one radius pair, so the first corner's
    // (1, 2) stands for all four corners, though the others are (3, 3). Points become filled
    // circles in the stroke colour, with half the stroke width of 2.5 as radius, 1.25.
    const std::vector<std::pair<std::function<void(SvgDrawTarget&)>, std::string>> cases = {
        {[&](SvgDrawTarget& t) { t.drawLine({0, 0}, {1, 2}, stroke); },
         "<line x1=\"0\" y1=\"0\" x2=\"1\" y2=\"2\" fill=\"none\" stroke=\"#102030\" stroke-opacity=\"0.502\" "
         "stroke-width=\"2.5\" stroke-linecap=\"round\" stroke-linejoin=\"bevel\"/>"},
        {[&](SvgDrawTarget& t) { t.drawCircle({1, 2}, 3, multiply); },
         "<circle cx=\"1\" cy=\"2\" r=\"3\" fill=\"#ff0000\" fill-opacity=\"1\"/>"},
        {[&](SvgDrawTarget& t) { t.drawRRect(RRect{Rect(0, 0, 4, 4), {1, 2}, {3, 3}, {3, 3}, {3, 3}}, multiply); },
         "<rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" rx=\"1\" ry=\"2\" fill=\"#ff0000\" fill-opacity=\"1\"/>"},
        {[&](SvgDrawTarget& t) { t.drawPath(evenOdd, multiply); },
         "<path d=\"M 0 0 L 1 1\" fill=\"#ff0000\" fill-opacity=\"1\" fill-rule=\"evenodd\"/>"},
        {[&](SvgDrawTarget& t) { t.drawPoints(PointMode::points, {{1, 1}, {2, 2}}, stroke); },
         "<circle cx=\"1\" cy=\"1\" r=\"1.25\" fill=\"#102030\" fill-opacity=\"0.502\"/>"
         "<circle cx=\"2\" cy=\"2\" r=\"1.25\" fill=\"#102030\" fill-opacity=\"0.502\"/>"},
    };
    for (const auto& [draw, markup] : cases)
        EXPECT_EQ(bodyOf(drawn(draw)), markup);
}

TEST(SvgDrawTarget, LayersClipsAndRotations)
{
    // Only the alpha of the layer's paint reaches the group, as its opacity, and not its red. The
    // rotation is given in radians and written in degrees, so pi / 2 becomes 90.
    const std::string translucent = bodyOf(drawn([](SvgDrawTarget& t) {
        t.saveLayer(Rect(0, 0, 1, 1), Paint::fill(withAlpha(kRed, 0.5)));
        t.rotate(std::numbers::pi / 2);
        t.drawRect(Rect(0, 0, 1, 1), Paint::fill(kRed));
        t.restore();
    }));
    EXPECT_EQ(translucent, "<g opacity=\"0.502\"><g transform=\"rotate(90)\"><rect x=\"0\" y=\"0\" width=\"1\" height=\"1\" "
                           "fill=\"#ff0000\" fill-opacity=\"1\"/></g></g>");
    // A fully opaque layer paint with nothing drawn inside leaves no markup, not even an empty
    // group.
    const std::string opaque = bodyOf(drawn([](SvgDrawTarget& t) {
        t.saveLayer(Rect(0, 0, 1, 1), Paint::fill(Color(0xFFFF0000u)));
        t.restore();
    }));
    EXPECT_EQ(opaque, "");

    SvgDrawTarget clipped;
    clipped.save();
    // Nothing is drawn under this clip, yet it is still defined and takes the id clip0, so the
    // next one becomes clip1.
    clipped.clipRect(Rect(0, 0, 1, 1));
    clipped.restore();
    clipped.save();
    clipped.clipRRect(RRect::fromRectAndRadius(Rect(0, 0, 4, 4), {1, 1}));
    clipped.drawRect(Rect(0, 0, 1, 1), Paint::fill(kRed));
    clipped.restore();
    const std::string document = built(clipped, "transparent");
    EXPECT_NE(document.find("<defs><clipPath id=\"clip0\"><rect x=\"0\" y=\"0\" width=\"1\" height=\"1\"/></clipPath>"
                            "<clipPath id=\"clip1\"><rect x=\"0\" y=\"0\" width=\"4\" height=\"4\" rx=\"1\" ry=\"1\"/>"
                            "</clipPath></defs>"),
              std::string::npos)
        << document;
    EXPECT_NE(document.find("<g clip-path=\"url(#clip1)\"><rect"), std::string::npos);
}

TEST(SvgDrawTarget, PunchesMaskTheirLayerAndNothingElse)
{
    // dstOut erases what lies beneath it in the same layer. SVG output expresses that as a mask on
    // the layer's group.
    Paint punch = Paint::fill(kRed);
    punch.blendMode = BlendMode::dstOut;
    // Outside any layer there is nothing to erase.
    EXPECT_EQ(bodyOf(drawn([&](SvgDrawTarget& t) { t.drawRect(Rect(0, 0, 1, 1), punch); })), "");

    // The mask repeats the layer's drawing in order, in white where it should show and in black
    // for the punch, over a white rect of the layer's bounds. The transform groups are repeated as
    // well: the punch sits under translate(1,0) and translate(0,2), so it covers x 1 to 3 and y 2
    // to 4. The circle comes after the punch and is white again, so later drawing can cover a
    // hole.
    const std::string document = drawn([&](SvgDrawTarget& t) {
        t.saveLayer(Rect(0, 0, 10, 10), Paint());
        t.translate(1, 0);
        t.drawRect(Rect(0, 0, 8, 8), Paint::fill(kRed));
        t.save();
        t.translate(0, 2);
        t.drawRect(Rect(0, 0, 2, 2), punch);
        t.restore();
        // A stroke of width 0 is a hairline and is expected with stroke-width 1, because SVG draws
        // nothing for a width of 0.
        t.drawCircle({5, 5}, 1, Paint::stroke(kRed, 0));
        t.restore();
    });
    EXPECT_TRUE(wellFormed(document)) << document;
    EXPECT_NE(document.find("<mask id=\"mask0\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"10\" height=\"10\">"
                            "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ffffff\"/>"
                            "<g transform=\"translate(1,0)\"><rect x=\"0\" y=\"0\" width=\"8\" height=\"8\" fill=\"#ffffff\"/>"
                            "<g transform=\"translate(0,2)\"><rect x=\"0\" y=\"0\" width=\"2\" height=\"2\" fill=\"#000000\"/></g>"
                            "<circle cx=\"5\" cy=\"5\" r=\"1\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1\" "
                            "stroke-linecap=\"butt\" stroke-linejoin=\"miter\"/></g></mask>"),
              std::string::npos)
        << document;
    // rfind with position 0 can only match at the very start, so this tests that the body begins
    // with the masked group.
    EXPECT_EQ(bodyOf(document).rfind("<g mask=\"url(#mask0)\"><g transform=\"translate(1,0)\"><rect x=\"0\"", 0), 0u);
    EXPECT_EQ(document.find("mix-blend-mode"), std::string::npos);
    // The punch belongs to the mask alone; black in the body would mean that it was also painted
    // as a visible shape.
    EXPECT_EQ(bodyOf(document).find("#000000"), std::string::npos);

    // Without a punch a layer writes no mask.
    const std::string plain = drawn([&](SvgDrawTarget& t) {
        t.saveLayer(Rect(0, 0, 10, 10), Paint());
        t.drawRect(Rect(0, 0, 8, 8), Paint::fill(kRed));
        t.restore();
    });
    EXPECT_EQ(plain.find("mask"), std::string::npos);
}

TextSpan labelOf(std::string text, TextStyle style)
{
    TextSpan span;
    span.text = std::move(text);
    span.style = std::move(style);
    return span;
}

std::vector<std::string> textElements(const std::string& document)
{
    std::vector<std::string> out;
    // This works because the target escapes angle brackets in attributes and content, so neither
    // character class can stop early at a bracket from the label itself.
    const std::regex element("<text [^>]*>[^<]*</text>");
    for (auto it = std::sregex_iterator(document.begin(), document.end(), element); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

// The text element's attributes after x, y and xml:space, and its content.
std::string textTail(const std::string& element)
{
    // The position attributes are cut off because they depend on font metrics. The + 1 skips the
    // leading space, and an element without a font family comes back whole, so a failure shows all
    // of it.
    const std::size_t at = element.find(" font-family=");
    return at == std::string::npos ? element : element.substr(at + 1);
}

TEST(SvgDrawTarget, LabelsBecomeTextElements)
{
    TextStyle bold;
    bold.family = "Inter";
    bold.size = 12;
    bold.weight = 700;
    bold.italic = true;
    bold.colour = 0x80FF0000u;
    // A default style names no family and falls back to sans-serif alone, at size 14, weight 400,
    // in opaque black.
    TextStyle plain;
    TextStyle underlined;
    underlined.family = "Inter";
    underlined.decoration = TextDecoration{true, true};
    Paint halo = Paint::stroke(Color(0xFFFFFFFFu), 3);
    // A bevelled halo is expected as miter in the text markup, while a round one stays round.
    halo.strokeJoin = StrokeJoin::bevel;
    Paint roundHalo = halo;
    roundHalo.strokeJoin = StrokeJoin::round;

    struct Case {
        TextSpan span;
        std::string tail;
    };
    TextSpan haloed = labelOf("h", plain);
    // The foreground paint takes the place of the style's colour, so a stroke paint gives fill
    // "none" and an outline only.
    haloed.foreground = halo;
    TextSpan roundHaloed = labelOf("h", plain);
    roundHaloed.foreground = roundHalo;
    // Quotes around a family sit inside an attribute and are written as &apos;, whereas quotes in
    // the label's content stay as they are and only <, > and & are escaped there.
    const std::vector<Case> cases = {
        {labelOf("Bold", bold), "font-family=\"&apos;Inter&apos;, sans-serif\" font-size=\"12\" font-weight=\"700\" "
                                "font-style=\"italic\" fill=\"#ff0000\" fill-opacity=\"0.502\">Bold</text>"},
        {labelOf("a<b & c>\"d\"", plain), "font-family=\"sans-serif\" font-size=\"14\" font-weight=\"400\" "
                                          "fill=\"#000000\" fill-opacity=\"1\">a&lt;b &amp; c&gt;\"d\"</text>"},
        {labelOf("u", underlined), "font-family=\"&apos;Inter&apos;, sans-serif\" font-size=\"14\" font-weight=\"400\" "
                                   "text-decoration=\"underline line-through\" fill=\"#000000\" fill-opacity=\"1\">u</text>"},
        {haloed, "font-family=\"sans-serif\" font-size=\"14\" font-weight=\"400\" fill=\"none\" stroke=\"#ffffff\" "
                 "stroke-opacity=\"1\" stroke-width=\"3\" stroke-linejoin=\"miter\">h</text>"},
        {roundHaloed, "font-family=\"sans-serif\" font-size=\"14\" font-weight=\"400\" fill=\"none\" stroke=\"#ffffff\" "
                      "stroke-opacity=\"1\" stroke-width=\"3\" stroke-linejoin=\"round\">h</text>"},
    };
    for (const Case& c : cases) {
        const std::string document = drawn([&](SvgDrawTarget& t) { t.drawLabel({3, 4}, c.span); });
        const std::vector<std::string> texts = textElements(document);
        ASSERT_EQ(texts.size(), 1u) << document;
        EXPECT_EQ(textTail(texts[0]), c.tail);
        EXPECT_TRUE(wellFormed(document)) << document;
    }

    // x is the origin plus the run's left edge, y the origin plus its baseline.
    SvgDrawTarget target;
    target.drawLabel({3, 4}, labelOf("Bold", bold));
    // The same label is laid out a second time to get its metrics, so the expected position
    // follows the installed font instead of fixed numbers. The range 0 to 4 covers the four
    // letters of "Bold".
    const LabelLayoutPtr layout = layoutLabel(labelOf("Bold", bold));
    const std::string expected = "<text x=\"" + svgNumber(3 + layout->paragraph->boxesForRange(0, 4).front().left)
                                 + "\" y=\"" + svgNumber(4 + layout->paragraph->firstBaseline()) + "\" xml:space=\"preserve\"";
    EXPECT_EQ(textElements(built(target)).front().substr(0, expected.size()), expected);
    // The key holds family, italic and weight. It can still be read after the build, and the
    // single label leaves a single entry.
    EXPECT_EQ(target.fontCollector().fonts(), (std::vector<FontKey>{{"Inter", true, 700}}));
}

TEST(SvgDrawTarget, HostileFamiliesAndTextStayInsideTheirAttributeAndElement)
{
    TextStyle hostile;
    // The family holds characters that could end the CSS string, the attribute or the tag, plus a
    // backslash, which starts a CSS escape.
    hostile.family = "x'\"><script>&\\";
    // The literal is split because \x01b would be read as one hex escape, b being a hex digit. The
    // length 4 counts both control characters, which XML 1.0 does not allow and which must
    // therefore be gone from the output.
    const std::string document = drawn([&](SvgDrawTarget& t) { t.drawLabel({}, labelOf(std::string("a\x01" "b\x1F", 4), hostile)); });
    ASSERT_TRUE(wellFormed(document)) << document;
    QXmlStreamReader reader(QByteArray::fromStdString(document));
    QString family;
    QString content;
    while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == QLatin1String("text")) {
            // The parser has already undone the XML escaping here, so what is compared is the CSS
            // value alone.
            family = reader.attributes().value(QLatin1String("font-family")).toString();
            content = reader.readElementText();
        }
    }
    // In the CSS string the quote and the backslash take a leading backslash, and the rest become
    // hex escapes such as \3E for >. The space after each hex escape ends it and is not part of
    // the name.
    EXPECT_EQ(family, QStringLiteral("'x\\'\\22 \\3E \\3C script\\3E \\26 \\\\', sans-serif"));
    EXPECT_EQ(content, QStringLiteral("ab"));
}

QImage filled(QRgb colour)
{
    // This format keeps colour and alpha apart, so a half-transparent blue still has its full blue
    // value of 255.
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(SvgDrawTarget, ImagesBecomePngDataOnceEach)
{
    const QImage red = filled(0xFFFF0000u);
    const QImage blue = filled(0x800000FFu);
    SvgDrawTarget target;
    target.drawImageRect(red, Rect(0, 0, 2, 2), Rect(0, 0, 4, 4), Paint());
    target.drawImageRect(blue, Rect(0, 0, 2, 2), Rect(4, 0, 8, 4), Paint::fill(withAlpha(Color(0xFFFFFFFFu), 0.5)));
    // White as the effect's colour leaves the red picture unchanged, which is why its data is
    // expected to equal that of the first image.
    target.drawGlyphEffect(Color(0xFFFFFFFFu), Rect(0, 4, 4, 8), red, Rect(0, 0, 2, 2));
    const std::string document = built(target, "transparent");
    // Group 1 captures the base64 data, and the opacity is optional because only the blue image is
    // drawn with a translucent paint.
    const std::regex image("<image href=\"data:image/png;base64,([A-Za-z0-9+/=]+)\" x=\"(\\d+)\" y=\"(\\d+)\" "
                           "width=\"4\" height=\"4\"( opacity=\"0.502\")?/>");
    std::vector<std::string> data;
    for (auto it = std::sregex_iterator(document.begin(), document.end(), image); it != std::sregex_iterator(); ++it)
        data.push_back((*it)[1].str());
    ASSERT_EQ(data.size(), 3u) << document;
    EXPECT_EQ(data[0], data[2]);
    EXPECT_NE(data[0], data[1]);
    const QImage decoded = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(data[1])), "PNG");
    // The paint's alpha goes into the opacity attribute and not into the pixels, so the decoded
    // picture keeps its own alpha of 0x80. Applying it in both places would fade the image twice.
    EXPECT_EQ(decoded.pixel(0, 0), 0x800000FFu);
    // While drawing, each image is represented by a placeholder of this form, and build has to
    // replace every one with its data.
    EXPECT_EQ(document.find("__SVG_IMG_"), std::string::npos);

    DebugLogCapture log;
    SvgDrawTarget empty;
    // A null image cannot be encoded. Its placeholder is replaced by an empty href, so the element
    // stays in the document, and the loss is logged under the placeholder's name.
    empty.drawImageRect(QImage(), Rect(), Rect(0, 0, 1, 1), Paint());
    EXPECT_NE(built(empty).find("<image href=\"\" x=\"0\""), std::string::npos);
    EXPECT_TRUE(log.contains("SvgDrawTarget: image encode returned no data for __SVG_IMG_0__, dropping it"));
}

} // namespace
