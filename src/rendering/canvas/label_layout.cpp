/*
 * Turns a tree of styled spans into a laid-out paragraph and paints it on a canvas. Walking the
 * tree gives a flat list of runs and, beside it, a list of paints with the same indices; the runs
 * go to the paragraph cache for layout, while the paints stay in the LabelLayout. Painting looks
 * up each run's paint by its index and draws glyphs, then decorations, then inline placeholders.
 * The two lists must therefore stay in step, and placeholders must be passed to painting in the
 * order in which they occur in the text.
 */
#include "rendering/canvas/canvas.h"
#include "rendering/canvas/picture.h"
#include "rendering/canvas/text.h"
#include "rendering/text/label_fonts.h"

#include <algorithm>
#include <cmath>

namespace vel {

// Depth first, a span's own text before its children's, the order in which walk visits them.
// Placeholder spans get no special treatment here.
std::string TextSpan::plainText() const
{
    std::string out = text;
    for (const TextSpan& child : children)
        out += child.plainText();
    return out;
}

namespace {

struct Flattened {
    ParagraphSpec spec;
    std::vector<LabelLayout::RunPaint> paints;
};

ParagraphFont paragraphFontOf(const TextStyle& style)
{
    ParagraphFont font;
    font.family = qtFontFamily(style.family ? std::string_view(*style.family) : std::string_view(kDefaultTextFamily));
    font.size = style.size.value_or(kDefaultTextSize);
    font.weight = style.weight.value_or(kDefaultTextWeight);
    font.italic = style.italic.value_or(false);
    font.height = style.height.value_or(0.0);
    return font;
}

std::uint8_t decorationsOf(const TextStyle& style)
{
    if (!style.decoration)
        return 0;
    return static_cast<std::uint8_t>((style.decoration->underline ? kDecorationUnderline : 0)
                                     | (style.decoration->lineThrough ? kDecorationLineThrough : 0));
}

// Styles merge on the way down, while a foreground replaces the inherited one whole. A placeholder
// ends its branch: its text and children are not visited. A null text pointer is what tells the
// visitor that it has a placeholder; a span with empty text gives no visit of its own.
void walk(const TextSpan& span, const TextStyle& inherited, const std::optional<Paint>& inheritedForeground,
          const LabelSpanVisitor& visit)
{
    const TextStyle style = inherited.mergedWith(span.style);
    const std::optional<Paint>& foreground = span.foreground ? span.foreground : inheritedForeground;
    if (span.placeholder) {
        visit(nullptr, style, foreground);
        return;
    }
    if (!span.text.empty())
        visit(&span.text, style, foreground);
    for (const TextSpan& child : span.children)
        walk(child, style, foreground, visit);
}

// Each visit appends one run and one paint, which keeps their indices equal. The paint's flag
// records whether it came from a foreground or from the style's colour; drawPlaceholder hands only
// the former on to script text.
void flatten(const TextSpan& span, Flattened& out)
{
    walkLabelSpans(span, [&out](const std::string* text, const TextStyle& style, const std::optional<Paint>& foreground) {
        out.spec.runs.push_back(ParagraphRun{text ? QString::fromStdString(*text) : QString(), paragraphFontOf(style),
                                             decorationsOf(style), text == nullptr});
        out.paints.push_back(foreground ? LabelLayout::RunPaint{*foreground, true}
                                        : LabelLayout::RunPaint{Paint::fill(Color(style.colour.value_or(kDefaultTextColor.argb))), false});
    });
}

Flattened flattenLabel(const TextSpan& text, TextAlign align, double minWidth, double maxWidth,
                       const std::vector<InlineImagePlaceholder>& placeholders)
{
    Flattened out;
    flatten(text, out);
    out.spec.placeholders.reserve(placeholders.size());
    for (const InlineImagePlaceholder& p : placeholders)
        out.spec.placeholders.push_back({p.width, p.height, p.alignment, p.baselineOffset});
    out.spec.align = align;
    out.spec.minWidth = minWidth;
    out.spec.maxWidth = maxWidth;
    return out;
}

// Other paints need the run's outline, since glyph runs and plain decoration rectangles are used
// for source-over fills only.
bool drawsGlyphsDirectly(const Paint& paint)
{
    return paint.style == PaintStyle::fill && paint.blendMode == BlendMode::srcOver;
}

Rect shifted(const Rect& r, Point by) { return Rect(r.left + by.x, r.top + by.y, r.right + by.x, r.bottom + by.y); }

// Draws one of three things into the box: script text, a picture or an image, in that order of
// preference. Script text is laid out anew here and starts at the box's top left, without being
// scaled to the box.
void drawPlaceholder(Canvas& canvas, const Rect& box, const InlineImagePlaceholder& p, const LabelLayout::RunPaint& paint)
{
    if (p.scriptText) {
        TextSpan script;
        script.text = *p.scriptText;
        script.style = p.scriptStyle.value_or(TextStyle{});
        if (paint.foreground)
            script.foreground = paint.paint;
        paintLabel(canvas, box.topLeft(), *layoutLabel(script), {});
        return;
    }
    const bool hasPicture = p.picture && p.sourceSize;
    if (!hasPicture && p.image.isNull())
        return;
    // An opacity that is not finite counts as 1; std::clamp alone would let a NaN through.
    const double opacity = std::clamp(std::isfinite(p.opacity) ? p.opacity : 1.0, 0.0, 1.0);
    if (opacity <= 0)
        return;
    // A tint or a faded picture is composed in a layer of its own.
    const bool layer = p.tint || (hasPicture && opacity < 1);
    if (layer)
        canvas.saveLayer(box, Paint::fill(withAlpha(Color(0xFF000000u), opacity)));
    if (hasPicture) {
        // A source without area would divide by zero in the scale below, so the picture is
        // skipped, but a layer opened above is still restored.
        const Rect source = p.visibleBounds.value_or(Rect(0, 0, p.sourceSize->width(), p.sourceSize->height()));
        if (source.width() > 0 && source.height() > 0) {
            canvas.save();
            // Maps the source onto the box: with a source from x 10 to 30 and a box from 100 to
            // 140 the scale is 2, so 10 lands on 100 and 30 on 140.
            canvas.translate(box.left, box.top);
            canvas.scale(box.width() / source.width(), box.height() / source.height());
            canvas.translate(-source.left, -source.top);
            canvas.drawPicture(*p.picture);
            canvas.restore();
        }
    } else {
        // Inside a layer the image is drawn at full strength because the layer already carries the
        // opacity; applying 0.5 twice would leave 0.25.
        Paint image = Paint::fill(withAlpha(Color(0xFF000000u), layer ? 1.0 : opacity));
        image.filterQuality = FilterQuality::high;
        canvas.drawImageRect(p.image, Rect(0, 0, p.image.width(), p.image.height()), box, image);
    }
    // srcIn keeps the tint only where there is already something drawn, which is why a tint needs
    // its own layer: without one, the canvas behind the box would count as well.
    if (p.tint) {
        Paint silhouette = Paint::fill(*p.tint);
        silhouette.blendMode = BlendMode::srcIn;
        canvas.drawRect(box, silhouette);
    }
    if (layer)
        canvas.restore();
}

} // namespace

void walkLabelSpans(const TextSpan& text, const LabelSpanVisitor& visit) { walk(text, TextStyle{}, std::nullopt, visit); }

ParagraphSpec paragraphSpecOf(const TextSpan& text, TextAlign align, double minWidth, double maxWidth,
                              const std::vector<InlineImagePlaceholder>& placeholders)
{
    return flattenLabel(text, align, minWidth, maxWidth, placeholders).spec;
}

// Colours are not part of the spec, so labels that differ only in paint ask the cache for the same
// paragraph and keep their own runPaints.
LabelLayoutPtr layoutLabel(const TextSpan& text, TextAlign align, double minWidth, double maxWidth,
                           const std::vector<InlineImagePlaceholder>& placeholders)
{
    Flattened flat = flattenLabel(text, align, minWidth, maxWidth, placeholders);
    auto layout = std::make_shared<LabelLayout>();
    layout->paragraph = ParagraphCache::instance().layout(flat.spec);
    layout->runPaints = std::move(flat.paints);
    return layout;
}

namespace {

// Strokes and other blend modes draw the run's outline, decorations included; a stroke goes with the glyphs
// it is made of, so that a canvas may stroke them from kept strokes.
void drawRunOutline(Canvas& canvas, const GlyphParagraph& paragraph, int run, Point origin, const Paint& paint)
{
    // Canvases that can work from the glyph parts alone get an empty path, so the joined outline
    // is not built for them. The others get a path along with the parts, in the form that suits
    // how they stroke it.
    if (paint.style == PaintStyle::stroke) {
        if (canvas.takesPartsAlone(paint)) {
            canvas.drawPathInParts(QPainterPath(), paragraph.runOutlineParts(run, origin), paint);
            return;
        }
        const GlyphParagraph::Outline outline = canvas.strokesPathOnce(paint) ? paragraph.runOutlineForOneStroke(run, origin)
                                                                               : paragraph.runOutlineInParts(run, origin);
        canvas.drawPathInParts(outline.path, outline.parts, paint);
    } else if (canvas.fillsFromParts(paint)) {
        canvas.drawPathInParts(QPainterPath(), paragraph.runOutlineParts(run, origin), paint);
    } else {
        canvas.drawPath(paragraph.runOutline(run, origin), paint);
    }
}

} // namespace

void paintLabel(Canvas& canvas, Point origin, const LabelLayout& layout, const std::vector<InlineImagePlaceholder>& placeholders)
{
    const GlyphParagraph& paragraph = *layout.paragraph;
    const auto paintOf = [&](int run) -> const LabelLayout::RunPaint& { return layout.runPaints[static_cast<std::size_t>(run)]; };
    // A run can come up in several glyph runs and again among the decorations, but its outline
    // covers all of it. The mark has it drawn once; a second pass would darken a translucent
    // paint.
    std::vector<bool> outlined(layout.runPaints.size(), false);
    for (const GlyphParagraph::RunGlyphs& run : paragraph.glyphRuns()) {
        const Paint& paint = paintOf(run.run).paint;
        if (drawsGlyphsDirectly(paint)) {
            canvas.drawGlyphRun(run.glyphs, origin, paint);
        } else if (!outlined[static_cast<std::size_t>(run.run)]) {
            outlined[static_cast<std::size_t>(run.run)] = true;
            drawRunOutline(canvas, paragraph, run.run, origin, paint);
        }
    }
    for (const GlyphParagraph::DecorationLine& line : paragraph.decorationLines()) {
        const Paint& paint = paintOf(line.run).paint;
        if (drawsGlyphsDirectly(paint))
            canvas.drawRect(shifted(line.rect, origin), paint);
        else if (!outlined[static_cast<std::size_t>(line.run)]) {
            outlined[static_cast<std::size_t>(line.run)] = true;
            drawRunOutline(canvas, paragraph, line.run, origin, paint);
        }
    }

    const std::vector<Rect>& boxes = paragraph.placeholderBoxes();
    std::size_t n = 0;
    // r counts runs and n placeholders: for text, placeholder, text, placeholder, boxes 0 and 1 go
    // with paints 1 and 3. n also advances when the caller gave no entry for a box, which then
    // stays blank.
    for (std::size_t r = 0; r < paragraph.spec().runs.size() && n < boxes.size(); ++r) {
        if (!paragraph.spec().runs[r].placeholder)
            continue;
        if (n < placeholders.size())
            drawPlaceholder(canvas, shifted(boxes[n], origin), placeholders[n], layout.runPaints[r]);
        ++n;
    }
}

} // namespace vel
