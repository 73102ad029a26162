/*
 * Checks how label text with inline markup becomes a span plus a list of placeholder slots, and
 * how those two are laid out and drawn. Building a span asks the shared decode cache for each
 * glyph it uses. An undecoded glyph gets a provisional slot, and the real size appears only in a
 * span built after the harness has drained its UI tasks. Later tests cover scripts, nested styles
 * and alias lookup, then two-part station labels, whose layouts are reused when the same plain
 * label is asked for again.
 */
#include "rendering/glyph_span.h"

#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/export/canvas_draw_target.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/pixel_support.h"
#include "rendering/text/label_fonts.h"
#include "render_test_support.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

using render_test::encodeImage;
using render_test::toStdString;

// The PNG is 40 × 20, so a decoded slot is twice as wide as it is high, which no test could
// mistake for the square one. The SVG has a view box but no shapes: it serves only to tell by
// format which glyph was picked.
GlyphPtr glyph(std::string id, std::string alias, double scale = 1.0, std::string format = "png")
{
    auto g = std::make_shared<GlyphData>();
    g->id = std::move(id);
    g->alias = std::move(alias);
    g->scale = scale;
    g->format = format;
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    g->bytes = EmbeddedBytes(format == "svg" ? std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'/>")
                                             : toStdString(encodeImage(image, "png")));
    return g;
}

TextStyle interAt(double size)
{
    TextStyle style = googleFontStyleForFamily("Inter");
    style.size = size;
    return style;
}

class GlyphSpanTest : public ::testing::Test {
protected:
    // An empty list stands for the fixture's own glyph, so a test can't use this helper to build
    // with no glyphs at all. The parameter hides the member of the same name, hence the explicit
    // this.
    GlyphAwareSpan build(std::string_view text, double size = 11, const std::vector<GlyphPtr>& glyphs = {})
    {
        return buildGlyphAwareSpan(text, interAt(size), glyphs.empty() ? this->glyphs : glyphs, 1.0, cache);
    }

    // Must stay above the cache: members are initialised in order of declaration, and the cache is
    // constructed from the harness's tasks.
    render_test::UiTaskHarness harness;
    GlyphDecodeCache cache{harness.tasks};
    std::vector<GlyphPtr> glyphs{glyph("glyph_tube", "tube", 2.0)};
};

TEST_F(GlyphSpanTest, AGlyphKeepsASquareSlotUntilDecodedThenTakesItsAspect)
{
    // The alias matches although the text has it in capitals. The slot's side is the text size
    // times the glyph's scale, 11 × 2 = 22, and building the span is also what starts the decode
    // checked below.
    const GlyphAwareSpan before = build("A :TUBE: B");
    ASSERT_EQ(before.placeholders.size(), 1u);
    EXPECT_EQ(before.placeholders[0].width, 22);
    EXPECT_EQ(before.placeholders[0].height, 22);
    EXPECT_EQ(before.placeholders[0].alignment, PlaceholderAlignment::middle);
    EXPECT_TRUE(before.placeholders[0].image.isNull());
    EXPECT_TRUE(cache.isDecoding("glyph_tube"));
    ASSERT_EQ(before.span.children.size(), 3u);
    EXPECT_EQ(before.span.children[0].text, "A ");
    EXPECT_TRUE(before.span.children[1].placeholder);
    EXPECT_EQ(before.span.children[2].text, " B");

    harness.drainUiTasks();
    // The first span isn't updated in place, so the text is built again once the decode has
    // finished. The height stays 22 and the width follows the image's aspect: 22 × 40 / 20 = 44.
    const GlyphAwareSpan after = build("A :TUBE: B");
    ASSERT_EQ(after.placeholders.size(), 1u);
    EXPECT_EQ(after.placeholders[0].width, 44);
    EXPECT_EQ(after.placeholders[0].height, 22);
    EXPECT_EQ(after.placeholders[0].image.size(), QSize(40, 20));
    EXPECT_TRUE(after.placeholders[0].effects);
    EXPECT_FALSE(after.placeholders[0].svgBytes);

    // The decoded size enters the layout: the slot widens the label.
    const auto narrow = layoutGlyphAwareTextPainter(before.span, before.placeholders, TextAlign::left);
    const auto wide = layoutGlyphAwareTextPainter(after.span, after.placeholders, TextAlign::left);
    // The text on both sides is the same, so the whole difference in width is the slot's: 44 − 22
    // = 22.
    EXPECT_NEAR(wide->width() - narrow->width(), 22, 0.01);
    EXPECT_NEAR(wide->placeholderBoxes().at(0).width(), 44, 1e-9);
}

TEST_F(GlyphSpanTest, TextWithoutMarkupOrWithUnknownAliasesIsOnePlainSpan)
{
    // A pair of colons alone makes no slot: an unknown alias and the colons of a time stay in the
    // text as typed. Such text sits on the root span with the base style, without even a single
    // child.
    for (const char* text : {"Bank Station", "A :nope: B", "Time: 10:30", ""}) {
        SCOPED_TRACE(text);
        const GlyphAwareSpan out = build(text);
        EXPECT_EQ(out.span.text, text);
        EXPECT_TRUE(out.span.children.empty());
        EXPECT_TRUE(out.placeholders.empty());
        EXPECT_EQ(out.span.style, interAt(11));
    }
    // Text that doesn't name the glyph mustn't start its decode either.
    EXPECT_FALSE(cache.isDecoding("glyph_tube"));
}

TEST_F(GlyphSpanTest, ScriptsAreSlotsOfSmallTextShiftedFromTheBaseline)
{
    struct Case {
        const char* text;
        const char* script;
        double shift;
    };
    // At size 10 the script text is 0.62 × 10 = 6.2. A positive shift raises its baseline above
    // the line's by 3.6, and a negative one lowers it by 1.4.
    const Case cases[] = {{"E=mc^2^", "2", 3.6}, {"H~2~O", "2", -1.4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const GlyphAwareSpan out = build(c.text, 10);
        ASSERT_EQ(out.placeholders.size(), 1u);
        const InlineImagePlaceholder& slot = out.placeholders[0];
        EXPECT_EQ(slot.scriptText, c.script);
        ASSERT_TRUE(slot.scriptStyle);
        EXPECT_DOUBLE_EQ(*slot.scriptStyle->size, 6.2);
        // Laying the script out by itself gives the expected slot, so the numbers follow the
        // font's real metrics rather than constants written here.
        const auto measured = layoutLabel(TextSpan{c.script, *slot.scriptStyle});
        EXPECT_DOUBLE_EQ(slot.width, measured->width());
        EXPECT_DOUBLE_EQ(slot.height, measured->height());
        EXPECT_DOUBLE_EQ(slot.scriptBaseline, measured->paragraph->firstBaseline());
        EXPECT_NEAR(slot.baselineOffset, slot.scriptBaseline + c.shift, 1e-12);
        EXPECT_EQ(slot.alignment, PlaceholderAlignment::baseline);
        EXPECT_EQ(slot.baseline, TextBaseline::alphabetic);

        // Laid out, the small text's baseline sits shift above the line's.
        const auto layout = layoutGlyphAwareTextPainter(out.span, out.placeholders, TextAlign::left);
        const Rect box = layout->placeholderBoxes().at(0);
        EXPECT_NEAR(layout->paragraph->firstBaseline() - (box.top + slot.scriptBaseline), c.shift, 1e-9);
    }
}

TEST_F(GlyphSpanTest, DecorationsStayOnInNestedSpansAndStylesCombine)
{
    struct Case {
        const char* text;
        // Index among the root's children, which are flat however deeply the markup nests. In the
        // second case they are "a ", "b" and " c", so leaf 2 checks that the strike ends with its
        // own markers while the underline around it goes on.
        std::size_t leaf;
        TextDecoration decoration;
        std::optional<int> weight;
        std::optional<bool> italic;
        std::optional<Argb> colour;
    };
    const Case cases[] = {
        {"~~a __b__~~", 1, {true, true}, std::nullopt, std::nullopt, std::nullopt},
        {"__a ~~b~~ c__", 2, {true, false}, std::nullopt, std::nullopt, std::nullopt},
        {"**[#f00]*x*[/]**", 0, {false, false}, 700, true, 0xFFFF0000u},
        {"[w350]__y__[/]", 0, {true, false}, 350, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const GlyphAwareSpan out = build(c.text);
        ASSERT_GT(out.span.children.size(), c.leaf);
        const TextStyle& leaf = out.span.children[c.leaf].style;
        EXPECT_EQ(leaf.decoration.value_or(TextDecoration{}), c.decoration);
        // The optionals are compared as they are, so an empty one in the table means the leaf must
        // leave that property unset, not that the property goes unchecked.
        EXPECT_EQ(leaf.weight, c.weight);
        EXPECT_EQ(leaf.italic, c.italic);
        EXPECT_EQ(leaf.colour, c.colour);
        EXPECT_EQ(leaf.size, 11.0);
        EXPECT_TRUE(out.placeholders.empty());
    }
}

TEST_F(GlyphSpanTest, AliasesMatchWithoutCaseAndALaterVariantWins)
{
    // Both aliases equal "tube" once case is ignored. Only the second glyph is an SVG, so the
    // presence of SVG bytes shows which won, and the loser must not be decoded for nothing.
    const std::vector<GlyphPtr> both{glyph("glyph_first", "Tube"), glyph("glyph_second", "TUBE", 1.0, "svg")};
    const GlyphAwareSpan out = build("x :tube: y", 11, both);
    ASSERT_EQ(out.placeholders.size(), 1u);
    EXPECT_TRUE(out.placeholders[0].svgBytes); // the second glyph
    EXPECT_TRUE(cache.isDecoding("glyph_second"));
    EXPECT_FALSE(cache.isDecoding("glyph_first"));
    // A new list of glyphs is read afresh.
    const GlyphAwareSpan first = build("x :tube: y", 11, {glyph("glyph_first", "Tube")});
    ASSERT_EQ(first.placeholders.size(), 1u);
    EXPECT_FALSE(first.placeholders[0].svgBytes);
}

TEST_F(GlyphSpanTest, AColourIsIgnoredUnderAForegroundPaint)
{
    GlyphAwareSpan out = build("[#f00]Red[/] text", 24);
    Paint halo = Paint::stroke(Color(0xFF0000FFu), 3);
    // Set on the root only, while the red belongs to a child span. The paint has to reach down and
    // win over the child's own colour, as a halo pass needs.
    out.span.foreground = halo;
    QImage image = testing::whiteImage(160, 50);
    {
        QPainterCanvas canvas(image);
        CanvasDrawTarget(canvas).drawLabel(Point(5, 5), out.span);
    }
    int red = 0;
    int blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The thresholds count only strongly coloured pixels. A half-covered blue edge on
            // white is about (128, 128, 255) and falls in neither count, so anti-aliasing can't
            // upset the result.
            red += qRed(c) > 200 && qGreen(c) < 100 && qBlue(c) < 100 ? 1 : 0;
            blue += qBlue(c) > 200 && qRed(c) < 100 ? 1 : 0;
        }
    }
    EXPECT_EQ(red, 0);
    EXPECT_GT(blue, 50);
}

TEST_F(GlyphSpanTest, StationLabelsPutTheSubtitleOnItsOwnLineAfterTheTitle)
{
    const TextStyle title = interAt(11);
    const TextStyle subtitle = interAt(9);
    // The subtitle is passed before the title but laid out after it, so the placeholders come in
    // layout order: the title's script first, then the subtitle's glyph, 9 × 2 = 18 high.
    const auto label = buildStationGlyphLabelLayout(glyphs, "Zone :tube:", subtitle, TextAlign::center, "Bank ^1^\nSt", title, cache);
    ASSERT_EQ(label->placeholders.size(), 2u);
    EXPECT_TRUE(label->placeholders[0].scriptText); // the title's first
    EXPECT_FALSE(label->placeholders[1].scriptText);
    EXPECT_EQ(label->placeholders[1].height, 18); // the subtitle's size × the glyph's scale
    const GlyphParagraph& p = *label->painter->paragraph;
    // Two lines from the title, which has its own line break, and one for the subtitle. The slots
    // must therefore fall in the first and third lines.
    ASSERT_EQ(p.lines().size(), 3u);
    const Rect titleSlot = label->painter->placeholderBoxes().at(0);
    const Rect subtitleSlot = label->painter->placeholderBoxes().at(1);
    EXPECT_LT(titleSlot.bottom, p.lines()[1].top + 1e-9);
    EXPECT_GE(subtitleSlot.top, p.lines()[2].top - 1e-9);

    // Without a subtitle: the title alone.
    const auto alone = buildStationGlyphLabelLayout(glyphs, "", subtitle, TextAlign::center, "Bank", title, cache);
    EXPECT_TRUE(alone->placeholders.empty());
    EXPECT_EQ(alone->painter->paragraph->lines().size(), 1u);
}

TEST_F(GlyphSpanTest, APlainStationLabelIsBuiltOnce)
{
    const TextStyle title = interAt(11);
    const TextStyle subtitle = interAt(9);
    const auto first = buildStationGlyphLabelLayout(glyphs, "Interchange", subtitle, TextAlign::left, "Station 7", title, cache);
    // Read after the first build and before the second, so that an unchanged count proves the
    // second call laid out nothing. The altered labels further down come after the comparison
    // because they need layouts of their own.
    const auto layouts = GlyphParagraph::layoutCount();
    const auto again = buildStationGlyphLabelLayout(glyphs, "Interchange", subtitle, TextAlign::left, "Station 7", title, cache);
    EXPECT_EQ(again, first);
    EXPECT_EQ(GlyphParagraph::layoutCount(), layouts);
    // Anything that changes the label changes the key.
    EXPECT_NE(buildStationGlyphLabelLayout(glyphs, "Interchange", subtitle, TextAlign::right, "Station 7", title, cache), first);
    EXPECT_NE(buildStationGlyphLabelLayout(glyphs, "Interchange", interAt(10), TextAlign::left, "Station 7", title, cache), first);
    EXPECT_EQ(first->painter->paragraph->lines().size(), 2u);
}

} // namespace
} // namespace vel
