/*
 * Turns inline label markup into a tree of text runs, styled spans and glyph references. Parser
 * walks the text once: step() handles whatever starts at the current byte and returns where to go
 * on. Open markers wait as frames on a stack and plain bytes gather in a buffer, which flush()
 * moves into the innermost frame before another node or frame is added; this keeps the output in
 * reading order. A closing marker folds frames into spans, while frames still open at the end turn
 * back into text.
 */
#include "models/functions/micro_markdown.h"

#include "models/functions/glyph_shortcode.h"

#include <algorithm>

namespace vel {
namespace {

// One open marker. The bottom frame of the stack is the root: it has no opener or closer and
// gathers the finished top-level nodes.
struct Frame {
    std::string opener;
    std::string closer;
    MarkdownStyledSpan span; // style fields and the children collected so far
};

bool startsWithAt(std::string_view text, std::size_t i, std::string_view what)
{
    // i must not exceed text.size(), or the unsigned subtraction would wrap.
    return text.size() - i >= what.size() && text.compare(i, what.size(), what) == 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c)
{
    // Only meaningful after isHexDigit(): whatever fails both tests below is taken as A to F.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Decodes one UTF-8 code point at i; invalid bytes decode as themselves, one byte long.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t& length)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = b0;
    if (b0 >= 0xF0 && b0 < 0xF8) {
        extra = 3;
        cp = b0 & 0x07;
    } else if (b0 >= 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    }
    // A sequence cut off by the end of the text counts as a single byte, so a caller's loop still
    // advances.
    if (b0 >= 0xF8 || i + extra >= text.size()) {
        length = 1;
        return b0;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            length = 1;
            return b0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    length = static_cast<std::size_t>(extra) + 1;
    return cp;
}

// The whitespace class of regular expressions ("\s"), Unicode included.
bool isWhitespace(char32_t c)
{
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool containsWhitespace(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 1;
        if (isWhitespace(decodeAt(text, i, length)))
            return true;
        i += length;
    }
    return false;
}

// ":alias:" at i; returns the alias or nothing.
std::optional<std::string_view> matchShortcode(std::string_view text, std::size_t i)
{
    if (text[i] != ':')
        return std::nullopt;
    std::size_t j = i + 1;
    while (j < text.size() && isGlyphAliasChar(text[j]))
        ++j;
    // An empty alias, as in "::", is no shortcode.
    if (j == i + 1 || j >= text.size() || text[j] != ':')
        return std::nullopt;
    return text.substr(i + 1, j - i - 1);
}

// "[#rgb]" or "[#rrggbb]" at i; returns the match length and the opaque colour.
std::optional<std::pair<std::size_t, Color>> matchColorOpener(std::string_view text, std::size_t i)
{
    if (!startsWithAt(text, i, "[#"))
        return std::nullopt;
    std::size_t j = i + 2;
    while (j < text.size() && isHexDigit(text[j]) && j - (i + 2) < 6)
        ++j;
    const std::size_t digits = j - (i + 2);
    // Six digits match greedily; otherwise try three.
    for (std::size_t n : {std::size_t{6}, std::size_t{3}}) {
        // For "[#abc]" three digits are found: n = 6 is skipped and n = 3 finds the bracket. With
        // four or five digits the character after the third is another digit, so neither length
        // matches.
        if (digits < n || i + 2 + n >= text.size() || text[i + 2 + n] != ']')
            continue;
        std::uint32_t rgb = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t v = static_cast<std::uint32_t>(hexValue(text[i + 2 + k]));
            // The short form doubles each digit: "abc" grows through 0xAA and 0xAABB to 0xAABBCC.
            rgb = n == 6 ? (rgb << 4) | v : (rgb << 8) | (v << 4) | v;
        }
        return std::make_pair(n + 3, Color(0xFF000000u | rgb));
    }
    return std::nullopt;
}

// "[wN]" with one to four digits at i; returns the match length and the weight clamped to 1 ... 1000.
std::optional<std::pair<std::size_t, int>> matchWeightOpener(std::string_view text, std::size_t i)
{
    if (!startsWithAt(text, i, "[w"))
        return std::nullopt;
    std::size_t j = i + 2;
    int value = 0;
    while (j < text.size() && isAsciiDigit(text[j]) && j - (i + 2) < 4) {
        value = value * 10 + (text[j] - '0');
        ++j;
    }
    // A fifth digit fails here, as it stands where the bracket must be. "[w0]" gives 1 and
    // "[w9999]" gives 1000.
    if (j == i + 2 || j >= text.size() || text[j] != ']')
        return std::nullopt;
    return std::make_pair(j - i + 1, std::clamp(value, 1, 1000));
}

// A "~" or "^" opens a script only when the same character comes again later with a non-empty,
// whitespace-free script between them.
bool opensScript(std::string_view text, std::size_t i)
{
    // In "H~2~O" the script is "2"; in "~5 or ~6" the text between the tildes holds spaces, so the
    // first tilde stays text.
    const std::size_t j = text.find(text[i], i + 1);
    return j != std::string_view::npos && j > i + 1 && !containsWhitespace(text.substr(i + 1, j - i - 1));
}

class Parser {
public:
    explicit Parser(const GlyphLookup& lookup) : lookup_(lookup) { stack_.emplace_back(); }

    // Call once per Parser, because the result is moved out of the root frame.
    std::vector<MarkdownNode> parse(std::string_view text)
    {
        std::size_t i = 0;
        while (i < text.size())
            i = step(text, i);
        flush();
        // Unclosed frames dissolve from the innermost outwards, opener first and then the
        // children, so "**a __b" gives the runs "**", "a ", "__" and "b". Spans already closed
        // inside them keep their style.
        while (stack_.size() > 1) {
            Frame top = std::move(stack_.back());
            stack_.pop_back();
            auto& below = stack_.back().span.children;
            below.emplace_back(MarkdownTextRun{top.opener});
            for (auto& child : top.span.children)
                below.push_back(std::move(child));
        }
        return std::move(stack_.front().span.children);
    }

private:
    std::size_t step(std::string_view text, std::size_t i)
    {
        // Closers are tried before openers, since a marker such as "**" is both, and the innermost
        // frame goes first. Frame 0 is left out because its empty closer would match at every
        // position.
        for (std::size_t f = stack_.size() - 1; f >= 1; --f) {
            if (startsWithAt(text, i, stack_[f].closer)) {
                const std::size_t length = stack_[f].closer.size();
                close(f);
                return i + length;
            }
        }
        // An alias without a glyph falls through and only its first colon is consumed, so in
        // ":a:b:" the second colon can still begin ":b:".
        if (auto alias = matchShortcode(text, i)) {
            std::string lower(*alias);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            if (lookup_) {
                if (auto glyph = lookup_(lower)) {
                    flush();
                    top().emplace_back(MarkdownGlyphRef{std::move(glyph)});
                    return i + alias->size() + 2;
                }
            }
        }
        // Must come before the test for a single "*", or bold would open as two italics.
        if (startsWithAt(text, i, "**")) {
            push("**", "**").weight = kMarkdownBoldWeight;
            return i + 2;
        }
        if (auto color = matchColorOpener(text, i)) {
            push(std::string(text.substr(i, color->first)), "[/]").color = color->second;
            return i + color->first;
        }
        if (auto weight = matchWeightOpener(text, i)) {
            push(std::string(text.substr(i, weight->first)), "[/]").weight = weight->second;
            return i + weight->first;
        }
        if (startsWithAt(text, i, "__")) {
            push("__", "__").underline = true;
            return i + 2;
        }
        if (startsWithAt(text, i, "~~")) {
            push("~~", "~~").strikethrough = true;
            return i + 2;
        }
        if (text[i] == '~' && opensScript(text, i)) {
            push("~", "~").script = MarkdownScript::subscript;
            return i + 1;
        }
        if (text[i] == '^' && opensScript(text, i)) {
            push("^", "^").script = MarkdownScript::superscript;
            return i + 1;
        }
        if (text[i] == '*') {
            push("*", "*").italic = true;
            return i + 1;
        }
        // Bytes are copied one at a time; the markers are ASCII, so multi-byte characters come
        // through whole.
        buffer_.push_back(text[i]);
        return i + 1;
    }

    std::vector<MarkdownNode>& top() { return stack_.back().span.children; }

    void flush()
    {
        if (buffer_.empty())
            return;
        top().emplace_back(MarkdownTextRun{std::move(buffer_)});
        // A moved-from string has no guaranteed content, so it is emptied explicitly.
        buffer_.clear();
    }

    // The returned reference points into stack_ and holds only until the next push or pop, so
    // callers set the style at once.
    MarkdownStyledSpan& push(std::string opener, std::string closer)
    {
        flush();
        stack_.push_back(Frame{std::move(opener), std::move(closer), {}});
        return stack_.back().span;
    }

    // Closes frame f and every frame above it, each keeping its style.
    void close(std::size_t f)
    {
        flush();
        // With frames 1 and 2 open, close(1) puts 2 into 1 and then 1 into the root, so in "**a
        // __b** c" the underline ends with the bold. An empty pair such as "****" yields a span
        // without children.
        while (stack_.size() > f) {
            Frame popped = std::move(stack_.back());
            stack_.pop_back();
            stack_.back().span.children.emplace_back(std::move(popped.span));
        }
    }

    // Held by reference, so the lookup must outlive the parser. With an empty function no
    // shortcode is replaced.
    const GlyphLookup& lookup_;
    std::vector<Frame> stack_;
    std::string buffer_;
};

} // namespace

std::vector<MarkdownNode> parseMicroMarkdown(std::string_view text, const GlyphLookup& lookup)
{
    if (text.empty())
        return {};
    return Parser(lookup).parse(text);
}

} // namespace vel
