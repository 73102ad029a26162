/*
 * Turns label text with inline markup into spans that the paragraph layer can set, and puts a
 * title and subtitle together into one laid-out label. Text is first scanned for markup
 * characters; plain text becomes a single span, while other text is parsed into nodes that are
 * flattened into child spans. Glyphs and script runs become empty slots, and the record for a slot
 * is appended in the same order, so slots and records pair up by position. Station labels without
 * markup go through a process-wide cache keyed by content, which numbers text styles to keep its
 * keys small.
 */
#include "rendering/glyph_span.h"

#include "models/fonts/custom_font_registry.h"
#include "models/functions/micro_markdown.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/painter_environment.h"
#include "rendering/text/lru_cache.h"

#include <QHash>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vel {
namespace {

// Whether the parser would give back the whole text as one plain run: no markup character at all, and no
// colon where a glyph alias could be.
bool isPlainText(std::string_view text, bool anyGlyphs)
{
    return text.find_first_of("*_~^[") == std::string_view::npos && (!anyGlyphs || text.find(':') == std::string_view::npos);
}

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through as they are.
std::string lowerAscii(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

using AliasMap = std::unordered_map<std::string, GlyphPtr>;

// The alias map of the last glyph list seen on this thread; a list with the same glyphs reuses it.
const AliasMap& aliasMapFor(const std::vector<GlyphPtr>& glyphs)
{
    // One list and one map per thread, so no lock is needed. The returned reference is to this
    // map, whose contents the next call with a different list replaces; use it up before then.
    thread_local std::vector<const GlyphData*> lastList;
    thread_local AliasMap lastMap;
    // The sizes are compared first because this form of std::equal reads as many entries from
    // lastList as glyphs has. Glyphs are compared by address, not by alias or content.
    const bool same = lastList.size() == glyphs.size()
        && std::equal(glyphs.begin(), glyphs.end(), lastList.begin(), [](const GlyphPtr& g, const GlyphData* p) { return g.get() == p; });
    if (!same) {
        lastList.clear();
        lastMap.clear();
        for (const GlyphPtr& glyph : glyphs) {
            // Null glyphs are recorded too, though they get no map entry; otherwise the sizes
            // would differ and a list with a null in it would be rebuilt on every call.
            lastList.push_back(glyph.get());
            if (glyph)
                lastMap[lowerAscii(glyph->alias)] = glyph; // a later case variant replaces an earlier one
        }
    }
    return lastMap;
}

// The markup state passed down the node tree.
struct StyleState {
    // An unset weight, colour or script means that no enclosing markup chose one, so the base
    // style's value stands.
    std::optional<int> weight;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    std::optional<Color> color;
    std::optional<MarkdownScript> script;
};

// Walks the node tree depth first and adds to two lists in step: spans to children, slot records
// to out_. The n-th placeholder span belongs to the n-th record, so a slot must not be added
// without its record, nor the reverse. It holds references to the caller's style, cache and record
// list and must not outlive them.
class SpanBuilder {
public:
    SpanBuilder(const TextStyle& base, double opacity, GlyphDecodeCache& cache, std::vector<InlineImagePlaceholder>& out)
        : base_(base), opacity_(opacity), cache_(cache), out_(out)
    {
    }

    void convert(const std::vector<MarkdownNode>& nodes, const StyleState& state, std::vector<TextSpan>& children)
    {
        for (const MarkdownNode& node : nodes) {
            if (const auto* run = std::get_if<MarkdownTextRun>(&node)) {
                // An empty run would add a useless span or, inside a script, a slot with nothing
                // to draw.
                if (run->text.empty())
                    continue;
                const TextStyle leaf = leafStyle(state);
                if (state.script)
                    children.push_back(scriptSlot(run->text, leaf, *state.script));
                else
                    children.push_back(TextSpan{run->text, leaf});
            } else if (const auto* ref = std::get_if<MarkdownGlyphRef>(&node)) {
                // A reference without a glyph adds neither slot nor record, which keeps the two
                // lists paired. The script state is not passed on, so a glyph inside a superscript
                // keeps its full size and middle alignment.
                if (ref->glyph)
                    children.push_back(glyphSlot(*ref->glyph, leafStyle(state)));
            } else if (const auto* span = std::get_if<MarkdownStyledSpan>(&node)) {
                // Works on a copy, so what this span sets ends with it and its following siblings
                // still see the outer state.
                StyleState inner = state;
                if (span->weight)
                    inner.weight = span->weight;
                // The innermost value wins here, so a nested span can turn off the italics of an
                // outer one. It cannot turn off italics of the base style, since leafStyle only
                // ever switches them on.
                if (span->italic)
                    inner.italic = *span->italic;
                // Once on, underline and strike-through stay on in every nested span.
                inner.underline = state.underline || span->underline.value_or(false);
                inner.strikethrough = state.strikethrough || span->strikethrough.value_or(false);
                if (span->color)
                    inner.color = span->color;
                if (span->script)
                    inner.script = span->script;
                // Nested runs go into the same children list, so the result is one flat level of
                // spans, each with its full style.
                convert(span->children, inner, children);
            }
        }
    }

private:
    TextStyle leafStyle(const StyleState& state) const
    {
        TextStyle leaf = base_;
        if (state.weight)
            leaf.weight = state.weight;
        if (state.italic)
            leaf.italic = true;
        // The markup's decoration replaces that of the base style as a whole; without either flag
        // the base decoration stays.
        if (state.underline || state.strikethrough)
            leaf.decoration = TextDecoration{state.underline, state.strikethrough};
        // A span drawn with a foreground paint ignores this colour when it is painted.
        if (state.color)
            leaf.colour = state.color->argb;
        return leaf;
    }

    // Reserves a box as high as the text size times the glyph's scale, and as wide as the asset's
    // proportions ask. At text size 20 and scale 1.5, an asset of 200 × 100 gets a height of 30
    // and a width of 60.
    TextSpan glyphSlot(const GlyphData& glyph, const TextStyle& leaf)
    {
        const GlyphAssetPtr asset = cache_.resolve(glyph);
        // Without an asset, or with one of no height, the slot is square; the height test also
        // avoids a division by zero.
        const double aspect = asset && asset->size.height() > 0 ? asset->size.width() / asset->size.height() : 1.0;
        InlineImagePlaceholder record;
        record.height = leaf.size.value_or(kDefaultTextSize) * glyph.scale;
        record.width = aspect * record.height;
        if (asset) {
            record.image = asset->image;
            record.picture = asset->picture;
            record.sourceSize = asset->sourceSize;
            if (asset->visibleBounds) {
                const QRectF& v = *asset->visibleBounds;
                // Rect is given edges, not a size: a box at (2, 3) of 10 × 20 becomes 2, 3, 12,
                // 23.
                record.visibleBounds = Rect(v.left(), v.top(), v.right(), v.bottom());
            }
            record.effects = asset->effects;
        }
        // Done whether or not the asset is there. QByteArray copies the bytes, so the record does
        // not depend on the glyph staying alive.
        if (glyph.format == "svg")
            record.svgBytes = QByteArray(glyph.bytes.view().data(), static_cast<qsizetype>(glyph.bytes.size()));
        record.opacity = opacity_;
        record.scriptBaseline = 0.0;
        record.alignment = PlaceholderAlignment::middle;
        out_.push_back(std::move(record));
        return placeholderSpan(leaf);
    }

    // Lays the run out by itself at the reduced size, then reserves a slot of exactly that width
    // and height. Scripts do not compound: leaf comes from the base style, so a script nested in
    // another is still reduced once.
    TextSpan scriptSlot(const std::string& text, const TextStyle& leaf, MarkdownScript script)
    {
        const double base = leaf.size.value_or(kDefaultTextSize);
        TextStyle style = leaf;
        style.size = kScriptSizeFactor * base;
        const LabelLayoutPtr measured = layoutLabel(TextSpan{text, style});
        // At text size 20 the run is set at 12.4, and the shift is 7.2 for a superscript and -2.8
        // for a subscript.
        const double shift = (script == MarkdownScript::superscript ? kSuperscriptShift : kSubscriptShift) * base;
        InlineImagePlaceholder record;
        record.width = measured->width();
        record.height = measured->height();
        record.opacity = 1.0;
        record.scriptText = text;
        record.scriptStyle = style;
        record.scriptBaseline = measured->paragraph->firstBaseline();
        record.alignment = PlaceholderAlignment::baseline;
        record.baseline = TextBaseline::alphabetic;
        // The offset runs from the slot's top to the point that sits on the line's baseline. If
        // the small run's own baseline is 11 below its top, a superscript at size 20 gets 18.2,
        // which leaves its baseline 7.2 above the line's; a subscript gets 8.2 and ends 2.8 below.
        record.baselineOffset = record.scriptBaseline + shift;
        out_.push_back(std::move(record));
        return placeholderSpan(leaf);
    }

    static TextSpan placeholderSpan(const TextStyle& leaf)
    {
        TextSpan slot;
        // The slot carries the full-size leaf style, also for scripts; the reduced style is kept
        // in the record.
        slot.style = leaf;
        slot.placeholder = true;
        return slot;
    }

    const TextStyle& base_;
    double opacity_;
    GlyphDecodeCache& cache_;
    std::vector<InlineImagePlaceholder>& out_;
};

// ---- Station labels without markup, kept by content ----

// A station label without markup depends only on its texts, its two styles (by their number in the style
// table), the alignment and the font revision (a document font registered since may take over a family).
struct PlainStationLabelKey {
    std::string title;
    std::string subtitle;
    // Style numbers have meaning only together with the current style table, so labels must be
    // dropped whenever the table is emptied.
    std::uint32_t titleStyle;
    std::uint32_t subtitleStyle;
    TextAlign align;
    int fontRevision;
};

// The same, borrowed from the caller, for lookups that copy nothing.
struct PlainStationLabelView {
    // Valid only while the strings it points into live; it must not be stored.
    std::string_view title;
    std::string_view subtitle;
    std::uint32_t titleStyle;
    std::uint32_t subtitleStyle;
    TextAlign align;
    int fontRevision;
};

PlainStationLabelView viewOf(const PlainStationLabelKey& k)
{
    return {k.title, k.subtitle, k.titleStyle, k.subtitleStyle, k.align, k.fontRevision};
}
const PlainStationLabelView& viewOf(const PlainStationLabelView& k) { return k; }

// The key and its borrowed view must give the same hash, so both are hashed through viewOf. A
// field added to the key belongs in the view, here and in the equality as well.
struct PlainStationLabelHash {
    using is_transparent = void;
    template <class K>
    std::size_t operator()(const K& key) const
    {
        // For a key, viewOf returns a temporary, whose life this const reference extends to the
        // end of the function; for a view it refers to the argument itself.
        const PlainStationLabelView& k = viewOf(key);
        // The two texts are hashed as separate values, so "ab" with "c" is not simply treated as
        // "a" with "bc".
        return qHashMulti(0, QByteArrayView(k.title.data(), static_cast<qsizetype>(k.title.size())),
                          QByteArrayView(k.subtitle.data(), static_cast<qsizetype>(k.subtitle.size())), k.titleStyle,
                          k.subtitleStyle, static_cast<int>(k.align), k.fontRevision);
    }
};

struct PlainStationLabelEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        const PlainStationLabelView& x = viewOf(a);
        const PlainStationLabelView& y = viewOf(b);
        return x.title == y.title && x.subtitle == y.subtitle && x.titleStyle == y.titleStyle
            && x.subtitleStyle == y.subtitleStyle && x.align == y.align && x.fontRevision == y.fontRevision;
    }
};

// Plain station labels by content, with the table that numbers their styles (a handful in practice; both
// start afresh when the table grows past its bound).
class PlainStationLabels {
public:
    static constexpr std::size_t kCapacity = 16384;
    static constexpr std::size_t kMostStyles = 1024;

    GlyphLabelLayoutPtr find(std::string_view title, std::string_view subtitle, const TextStyle& titleStyle,
                             const TextStyle& subtitleStyle, TextAlign align, int fontRevision)
    {
        std::uint32_t t = 0;
        std::uint32_t s = 0;
        {
            const std::lock_guard lock(mutex_);
            // A linear search; for an unknown style the number is one past the end and is not
            // used.
            const auto known = [&](const TextStyle& style, std::uint32_t& number) {
                const auto it = std::find(styles_.begin(), styles_.end(), style);
                number = static_cast<std::uint32_t>(it - styles_.begin());
                return it != styles_.end();
            };
            // A style without a number cannot be part of a stored key, so this is a miss without a
            // look at the labels.
            if (!known(titleStyle, t) || !known(subtitleStyle, s))
                return nullptr;
        }
        return labels_.find(PlainStationLabelView{title, subtitle, t, s, align, fontRevision});
    }

    GlyphLabelLayoutPtr insert(std::string_view title, std::string_view subtitle, const TextStyle& titleStyle,
                               const TextStyle& subtitleStyle, TextAlign align, int fontRevision, GlyphLabelLayoutPtr label)
    {
        std::uint32_t t = 0;
        std::uint32_t s = 0;
        {
            const std::lock_guard lock(mutex_);
            // Leaves room for two new styles, the most one call can add. With 1022 in the table
            // the call goes ahead and may fill it to 1024; with 1023 it starts afresh, even if
            // both styles are known. The labels go too, because their numbers would soon stand for
            // other styles.
            if (styles_.size() + 2 > kMostStyles) {
                styles_.clear();
                labels_.clear();
            }
            t = numberLocked(titleStyle);
            s = numberLocked(subtitleStyle);
        }
        return labels_.insert(PlainStationLabelKey{std::string(title), std::string(subtitle), t, s, align, fontRevision},
                              std::move(label));
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        styles_.clear();
        labels_.clear();
    }

private:
    // The caller must hold mutex_. A style's number is its position, so the table may be appended
    // to or emptied, but not reordered or thinned out.
    std::uint32_t numberLocked(const TextStyle& style)
    {
        const auto it = std::find(styles_.begin(), styles_.end(), style);
        if (it != styles_.end())
            return static_cast<std::uint32_t>(it - styles_.begin());
        styles_.push_back(style);
        return static_cast<std::uint32_t>(styles_.size() - 1);
    }

    std::mutex mutex_;
    std::vector<TextStyle> styles_;
    LruCache<PlainStationLabelKey, GlyphLabelLayout, PlainStationLabelHash, PlainStationLabelEqual> labels_{kCapacity};
};

PlainStationLabels& plainStationLabels()
{
    // Created once, on first use, and not deleted, so the pointer held by the reset callback stays
    // valid until the process ends.
    static auto* cache = [] {
        auto* created = new PlainStationLabels();
        registerPainterStateReset("plainStationLabels", [created]() { created->clear(); });
        return created;
    }();
    return *cache;
}

GlyphLabelLayoutPtr layoutStationLabel(const std::vector<GlyphPtr>& glyphs, std::string_view subtitle,
                                       const TextStyle& subtitleStyle, TextAlign align, std::string_view title,
                                       const TextStyle& titleStyle, GlyphDecodeCache& cache)
{
    GlyphAwareSpan titleSpan = buildGlyphAwareSpan(title, titleStyle, glyphs, 1.0, cache);
    TextSpan label;
    label.children.push_back(std::move(titleSpan.span));
    auto layout = std::make_shared<GlyphLabelLayout>();
    // The title's records come first because its span is the first child; the subtitle's follow in
    // the same order below.
    layout->placeholders = std::move(titleSpan.placeholders);
    if (!subtitle.empty()) {
        // The line break is part of the subtitle's text and so takes the subtitle's style: "North"
        // is built as "\nNorth". An empty subtitle adds no second line.
        std::string text(1, '\n');
        text.append(subtitle);
        GlyphAwareSpan subtitleSpan = buildGlyphAwareSpan(text, subtitleStyle, glyphs, 1.0, cache);
        label.children.push_back(std::move(subtitleSpan.span));
        for (InlineImagePlaceholder& p : subtitleSpan.placeholders)
            layout->placeholders.push_back(std::move(p));
    }
    // Must come before the move below, which leaves label empty.
    layout->painter = layoutGlyphAwareTextPainter(label, layout->placeholders, align);
    layout->span = std::move(label);
    return layout;
}

} // namespace

GlyphAwareSpan buildGlyphAwareSpan(std::string_view text, const TextStyle& baseStyle, const std::vector<GlyphPtr>& glyphs,
                                   double opacity)
{
    return buildGlyphAwareSpan(text, baseStyle, glyphs, opacity, GlyphDecodeCache::instance());
}

GlyphAwareSpan buildGlyphAwareSpan(std::string_view text, const TextStyle& baseStyle, const std::vector<GlyphPtr>& glyphs,
                                   double opacity, GlyphDecodeCache& cache)
{
    GlyphAwareSpan out;
    out.span.style = baseStyle;
    if (isPlainText(text, !glyphs.empty())) {
        out.span.text = std::string(text);
        return out;
    }
    // Points to this thread's shared map, so the lookup is for the parse below and must not be
    // kept.
    const AliasMap* aliases = glyphs.empty() ? nullptr : &aliasMapFor(glyphs);
    const GlyphLookup lookup = [aliases](std::string_view alias) -> GlyphPtr {
        if (!aliases)
            return nullptr;
        const auto it = aliases->find(std::string(alias));
        return it == aliases->end() ? nullptr : it->second;
    };
    const std::vector<MarkdownNode> nodes = parseMicroMarkdown(text, lookup);
    // Text can hold a markup character and still parse to one plain run. It then gets the same
    // shape as plain text: the text in the root span, with no children and no records.
    if (nodes.size() == 1) {
        if (const auto* run = std::get_if<MarkdownTextRun>(&nodes.front())) {
            out.span.text = run->text;
            return out;
        }
    }
    SpanBuilder(baseStyle, opacity, cache, out.placeholders).convert(nodes, StyleState{}, out.span.children);
    return out;
}

LabelLayoutPtr layoutGlyphAwareTextPainter(const TextSpan& span, const std::vector<InlineImagePlaceholder>& placeholders,
                                           TextAlign align, double minWidth, double maxWidth)
{
    return layoutLabel(span, align, minWidth, maxWidth, placeholders);
}

GlyphLabelLayoutPtr buildStationGlyphLabelLayout(const std::vector<GlyphPtr>& glyphs, std::string_view subtitle,
                                                 const TextStyle& subtitleStyle, TextAlign align, std::string_view title,
                                                 const TextStyle& titleStyle)
{
    return buildStationGlyphLabelLayout(glyphs, subtitle, subtitleStyle, align, title, titleStyle, GlyphDecodeCache::instance());
}

GlyphLabelLayoutPtr buildStationGlyphLabelLayout(const std::vector<GlyphPtr>& glyphs, std::string_view subtitle,
                                                 const TextStyle& subtitleStyle, TextAlign align, std::string_view title,
                                                 const TextStyle& titleStyle, GlyphDecodeCache& cache)
{
    const bool anyGlyphs = !glyphs.empty();
    // Marked-up labels are laid out anew on each call, because a glyph's slot can change from
    // square to its real proportions once it is decoded, and the cache key says nothing about
    // glyphs.
    if (!isPlainText(title, anyGlyphs) || !isPlainText(subtitle, anyGlyphs))
        return layoutStationLabel(glyphs, subtitle, subtitleStyle, align, title, titleStyle, cache);
    // Without markup the label depends on nothing but its texts, styles and fonts.
    const int fontRevision = CustomFontRegistry::instance().fontRevision();
    PlainStationLabels& plain = plainStationLabels();
    if (auto found = plain.find(title, subtitle, titleStyle, subtitleStyle, align, fontRevision))
        return found;
    // The layout is an argument, so it is finished before insert takes its lock; two threads that
    // miss together may both do the work.
    return plain.insert(title, subtitle, titleStyle, subtitleStyle, align, fontRevision,
                        layoutStationLabel(glyphs, subtitle, subtitleStyle, align, title, titleStyle, cache));
}

} // namespace vel
