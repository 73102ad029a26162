/*
 * Checks the steps between a tree of styled spans and text that can be written run by run.
 * flattenLabelRuns gives each piece of text its start offset and merged style; placeLabelRuns
 * takes the same span with its laid-out paragraph and yields pieces with an x and a baseline,
 * split by line. FontCollectTarget is a draw target that notes the fonts of the labels drawn into
 * it. The start offsets count in the same units as the paragraph's boxesForRange.
 */
#include "rendering/export/label_runs.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vel;

namespace {

TextSpan textOf(std::string text, TextStyle style = {})
{
    TextSpan span;
    span.text = std::move(text);
    span.style = std::move(style);
    return span;
}

TextSpan placeholderSpan()
{
    TextSpan span;
    span.placeholder = true;
    return span;
}

TextStyle interAt(double size)
{
    TextStyle style;
    style.family = "Inter";
    style.size = size;
    return style;
}

struct FlattenCase {
    const char* name;
    TextSpan span;
    std::vector<std::pair<std::string, int>> runs; // text, start
};

TEST(LabelRuns, FlattenCountsTextAndPlaceholdersInUtf16Units)
{
    // A takes unit 0 and the placeholder unit 1, so B starts at 2 although the placeholder yields
    // no run.
    TextSpan parent;
    parent.children = {textOf("A"), placeholderSpan(), textOf("B")};
    // The wrapper has no text of its own, so it gives no run and takes no unit: x starts at 0.
    TextSpan wrapper;
    wrapper.children = {textOf("x"), textOf("y")};
    TextSpan astral = textOf("\xF0\x9F\x9A\x87"); // one character, two UTF-16 units
    astral.children = {textOf("z")};
    const std::vector<FlattenCase> cases = {
        {"placeholder between", parent, {{"A", 0}, {"B", 2}}},
        {"children of an empty span", wrapper, {{"x", 0}, {"y", 1}}},
        {"surrogate pair", astral, {{"\xF0\x9F\x9A\x87", 0}, {"z", 2}}},
        {"placeholder alone", placeholderSpan(), {}},
    };
    for (const FlattenCase& c : cases) {
        const std::vector<LabelRun> runs = flattenLabelRuns(c.span);
        std::vector<std::pair<std::string, int>> got;
        for (const LabelRun& run : runs)
            got.emplace_back(run.text, run.start);
        EXPECT_EQ(got, c.runs) << c.name;
    }
}

TEST(LabelRuns, ChildStylesMergeOverTheParents)
{
    TextSpan root = textOf("", interAt(12));
    // Sets the colour alone, so family and size have to come from the root, as does the stroke
    // foreground given to it below.
    TextStyle red;
    red.colour = 0xFFFF0000u;
    root.children = {textOf("x", red)};
    root.foreground = Paint::stroke(Color(0xFFFFFFFFu), 3);
    const std::vector<LabelRun> runs = flattenLabelRuns(root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].style.family, "Inter");
    EXPECT_EQ(runs[0].style.size, 12.0);
    EXPECT_EQ(runs[0].style.colour, 0xFFFF0000u);
    ASSERT_TRUE(runs[0].foreground);
    EXPECT_EQ(runs[0].foreground->style, PaintStyle::stroke);
}

// The infinite default width keeps a label from wrapping, so it breaks at line feeds alone.
GlyphParagraphPtr laidOut(const TextSpan& span, double maxWidth = std::numeric_limits<double>::infinity(),
                          const std::vector<InlineImagePlaceholder>& placeholders = {})
{
    return layoutLabel(span, TextAlign::left, 0, maxWidth, placeholders)->paragraph;
}

TEST(LabelRuns, LineFeedsSplitARunOntoTheNextLines)
{
    // "abcd" and a placeholder come first, so the run with the line feed starts at 5.
    TextSpan span = textOf("", interAt(14));
    span.children = {textOf("abcd"), placeholderSpan(), textOf("ab\ncd")};
    // A placeholder span has no text to measure, so the layout takes its size from here.
    InlineImagePlaceholder slot;
    slot.width = 6;
    slot.height = 6;
    const GlyphParagraphPtr paragraph = laidOut(span, std::numeric_limits<double>::infinity(), {slot});
    const std::vector<PlacedLabelRun> placed = placeLabelRuns(*paragraph, span);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[1].text, "ab");
    EXPECT_EQ(placed[2].text, "cd");
    ASSERT_EQ(paragraph->lines().size(), 2u);
    // Ranges leave out their end: a and b are units 5 and 6, the line feed is 7, c and d are 8 and
    // 9.
    EXPECT_DOUBLE_EQ(placed[1].x, paragraph->boxesForRange(5, 7).front().left);
    EXPECT_DOUBLE_EQ(placed[1].baseline, paragraph->lines()[0].baseline);
    EXPECT_DOUBLE_EQ(placed[2].x, paragraph->boxesForRange(8, 10).front().left);
    EXPECT_DOUBLE_EQ(placed[2].baseline, paragraph->lines()[1].baseline);
    EXPECT_GT(placed[1].x, placed[0].x);
}

TEST(LabelRuns, AWrappedRunBecomesOnePlacedRunPerLine)
{
    const TextSpan span = textOf("abc abc", interAt(14));
    // Measures one word with its space; 2 more leaves room for that but not for both words, so the
    // break falls between them without a fixed width that would depend on the font.
    const double three = laidOut(textOf("abc ", interAt(14)))->longestLine();
    const GlyphParagraphPtr paragraph = laidOut(span, three + 2);
    ASSERT_EQ(paragraph->lines().size(), 2u);
    const std::vector<PlacedLabelRun> placed = placeLabelRuns(*paragraph, span);
    ASSERT_EQ(placed.size(), 2u);
    // Compares the first three characters, so that a space kept at the break does not matter.
    EXPECT_EQ(placed[0].text.substr(0, 3), "abc");
    EXPECT_EQ(placed[1].text, "abc");
    EXPECT_DOUBLE_EQ(placed[1].x, paragraph->lines()[1].left);
    EXPECT_DOUBLE_EQ(placed[1].baseline, paragraph->lines()[1].baseline);
    EXPECT_GT(placed[1].baseline, placed[0].baseline);
}

TEST(LabelRuns, AnEmptyLabelPlacesNothingQuietly)
{
    // Starts before the layout, so that messages from both layout and placement are caught.
    DebugLogCapture log;
    const TextSpan span = textOf("", interAt(14));
    EXPECT_TRUE(placeLabelRuns(*laidOut(span), span).empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(FontCollectTarget, NotesEachNamedFontOnceInFirstSeenOrder)
{
    TextStyle bold = interAt(12);
    bold.weight = 700;
    TextStyle italic;
    italic.family = "Roboto";
    italic.italic = true;
    // Neither family nor weight is set: the span takes Inter at 400 from the label and adds no new
    // key.
    TextStyle unnamed;
    unnamed.size = 9;
    TextStyle empty;
    empty.family = "";

    TextSpan label = textOf("", interAt(12));
    label.children = {textOf("a"), textOf("b", bold), textOf("c", unnamed), textOf("d", empty), placeholderSpan(),
                      textOf("e", italic), textOf("f")};
    InlineImagePlaceholder glyph; // an inline glyph with a style: no font of its own
    glyph.scriptStyle = interAt(3);
    glyph.scriptStyle->family = "Geist";
    InlineImagePlaceholder script;
    script.scriptText = "2";
    script.scriptStyle = interAt(7);
    script.scriptStyle->family = "Rubik";
    // The label has a single placeholder span but two slots are listed; Rubik belongs to the
    // second and is still noted, after the fonts of the label's own text.
    LabelOptions options;
    options.placeholders = {glyph, script};

    FontCollectTarget target;
    target.drawLabel({}, label, options);
    // Inter at 700 is known from the first label, so duplicates are dropped across calls too.
    target.drawLabel({}, textOf("again", bold));
    const std::vector<FontKey> expected = {{"Inter", false, 400}, {"Inter", false, 700}, {"Roboto", true, 400},
                                           {"Rubik", false, 400}};
    EXPECT_EQ(target.fonts(), expected);
    EXPECT_FALSE(target.supportsShaders());
}

} // namespace
