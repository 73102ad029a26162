/*
 * Checks the inline markup parser by turning its node tree into a short string and comparing that
 * with the expected text. The table covers styles, scripts, colours, weights and markers that stay
 * literal; glyph shortcodes are then tried with a lookup that records what it was asked. The last
 * test covers which characters a glyph alias may hold.
 */
#include "models/functions/glyph_shortcode.h"
#include "models/functions/micro_markdown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace vel {
namespace {

// A compact text form of a node list: runs as 'text', spans as {style: children}, glyphs as <glyph>.
std::string dump(const std::vector<MarkdownNode>& nodes);

// Works with dump by mutual recursion, so nesting shows as nested braces. Styles are written in a
// fixed order, which lets expected strings be compared exactly.
std::string dumpNode(const MarkdownNode& node)
{
    if (const auto* run = std::get_if<MarkdownTextRun>(&node))
        return "'" + run->text + "'";
    if (std::holds_alternative<MarkdownGlyphRef>(node))
        return "<glyph>";
    const auto& span = std::get<MarkdownStyledSpan>(node);
    std::string style;
    auto add = [&](const std::string& part) { style += (style.empty() ? "" : " ") + part; };
    if (span.weight)
        add("w" + std::to_string(*span.weight));
    if (span.italic)
        add("i");
    if (span.underline)
        add("u");
    if (span.strikethrough)
        add("s");
    // The colour prints as eight hex digits with alpha first, so a six-digit colour in the markup
    // shows up with FF in front.
    if (span.color) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%08X", span.color->argb);
        add(hex);
    }
    if (span.script)
        add(*span.script == MarkdownScript::subscript ? "sub" : "sup");
    return "{" + style + ": " + dump(span.children) + "}";
}

std::string dump(const std::vector<MarkdownNode>& nodes)
{
    // Neighbouring runs are not joined, so a parser that splits text differently fails even when
    // the characters are the same: "x~~" must give 'x' '~~'.
    std::string out;
    for (const auto& node : nodes)
        out += (out.empty() ? "" : " ") + dumpNode(node);
    return out;
}

struct MarkupCase {
    const char* input;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so it must
// stay in the same namespace as MarkupCase.
void PrintTo(const MarkupCase& c, std::ostream* os)
{
    *os << '"' << c.input << '"';
}

class MarkupTest : public testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupTest, ParsesToTree)
{
    // This lookup knows no alias, so shortcodes in the table must come back as plain text.
    const GlyphLookup noGlyphs = [](std::string_view) { return GlyphPtr(); };
    EXPECT_EQ(dump(parseMicroMarkdown(GetParam().input, noGlyphs)), GetParam().expected) << GetParam().input;
}

// Weights are clamped to 1 to 1000, so w0 gives w1 and w5000 gives w1000, but five digits are no
// tag at all. Three-digit colours double each digit, and [/] also ends styles opened inside it.
INSTANTIATE_TEST_SUITE_P(Cases, MarkupTest,
    testing::Values(MarkupCase{"", ""},
        MarkupCase{"plain text", "'plain text'"},
        MarkupCase{"**Bold** text", "{w700: 'Bold'} ' text'"},
        MarkupCase{"H~2~O", "'H' {sub: '2'} 'O'"},
        MarkupCase{"a ~ b ~ c", "'a ~ b ~ c'"},
        MarkupCase{"a~~b~~", "'a' {s: 'b'}"},
        MarkupCase{"x~~", "'x' '~~'"},
        MarkupCase{"E=mc^2^", "'E=mc' {sup: '2'}"},
        MarkupCase{"2^", "'2^'"},
        MarkupCase{"^^x", "'^^x'"},
        // Non-breaking space inside a script also keeps it plain.
        MarkupCase{"a^b\xC2\xA0" "c^", "'a^b\xC2\xA0" "c^'"},
        MarkupCase{"[#f00]red[/]", "{#FFFF0000: 'red'}"},
        MarkupCase{"[#1A2b3C]x[/]", "{#FF1A2B3C: 'x'}"},
        MarkupCase{"[#ff000080]x[/]", "'[#ff000080]x[/]'"},
        MarkupCase{"[#abcd]x", "'[#abcd]x'"},
        MarkupCase{"a[/]b", "'a[/]b'"},
        MarkupCase{"[w900]heavy[/]", "{w900: 'heavy'}"},
        MarkupCase{"[w0]x[/]", "{w1: 'x'}"},
        MarkupCase{"[w5000]x[/]", "{w1000: 'x'}"},
        MarkupCase{"[w12345]x", "'[w12345]x'"},
        MarkupCase{"[w]x", "'[w]x'"},
        MarkupCase{"__u__", "{u: 'u'}"},
        MarkupCase{"[#00f]blue **bold[/] after", "{#FF0000FF: 'blue ' {w700: 'bold'}} ' after'"},
        MarkupCase{"**a *b** c*", "'**' 'a ' {i: 'b'} {i: ' c'}"},
        MarkupCase{"*open", "'*' 'open'"},
        MarkupCase{"**[w300]x[/]**", "{w700: {w300: 'x'}}"},
        MarkupCase{":nosuch:", "':nosuch:'"},
        MarkupCase{":a b:", "':a b:'"}));

TEST(MarkupTest, GlyphLookupIsCaseInsensitiveAndOnlyForKnownAliases)
{
    auto glyph = std::make_shared<GlyphData>();
    glyph->alias = "star";
    const GlyphPtr star = glyph;
    std::vector<std::string> asked;
    const GlyphLookup lookup = [&](std::string_view alias) {
        asked.emplace_back(alias);
        return alias == "star" ? star : GlyphPtr();
    };

    const auto nodes = parseMicroMarkdown("Go :Star: now :nosuch:", lookup);
    ASSERT_EQ(dump(nodes), "'Go ' <glyph> ' now :nosuch:'");
    EXPECT_EQ(std::get<MarkdownGlyphRef>(nodes[1]).glyph.get(), star.get());
    // The alias arrives in lower case, and an unknown one is looked up too before its text is
    // kept, joined to the run around it.
    EXPECT_EQ(asked, (std::vector<std::string>{"star", "nosuch"}));

    EXPECT_EQ(dump(parseMicroMarkdown("**:star:**", lookup)), "{w700: <glyph>}");
}

TEST(GlyphAliasTest, AcceptsOnlyAsciiWordCharactersAndHyphens)
{
    struct Case {
        const char* alias;
        bool valid;
    };
    // "\xC3\xA9" is one accented letter in UTF-8, and both of its bytes lie outside ASCII.
    for (const Case& c : {Case{"stop-1", true}, Case{"A_b", true}, Case{"", false}, Case{"a b", false},
             Case{"a:b", false}, Case{"\xC3\xA9", false}, Case{"x\n", false}})
        EXPECT_EQ(isValidGlyphAlias(c.alias), c.valid) << c.alias;
}

} // namespace
} // namespace vel
