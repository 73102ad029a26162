/*
 * Draws the objects of one canvas layer in z order, each in its own frame moved to its position.
 * _drawCanvasObjectsAtLayer picks the drawing function by kind, and that kind is what makes the
 * casts to the concrete types valid. Text takes the longest path: its layout comes from a cache
 * keyed by the record, is rebuilt when the glyph list, glyph decodes or cap heights change, and is
 * then drawn with an optional halo below it. Images come from the decode cache, with a placeholder
 * while there is no picture. Each drawing function restores the target's state before it returns.
 */
#include "rendering/objects/canvas_objects.h"

#include "models/canvas_objects/decorated_box_object_data.h"
#include "models/canvas_objects/reference_image_object_data.h"
#include "models/canvas_objects/text_label_object_data.h"
#include "models/functions/canvas_object_geometry.h"
#include "rendering/background/background.h"
#include "rendering/canvas_painter.h"
#include "rendering/export/draw_target.h"
#include "rendering/glyph_decode_cache.h"
#include "rendering/glyph_span.h"
#include "rendering/painter_environment.h"
#include "rendering/reference_image_decode_cache.h"
#include "rendering/stations/station_shapes.h"
#include "rendering/text/label_fonts.h"
#include "rendering/text_cap_metrics.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vel {

namespace {

constexpr Color kBandColor{0xFF1A1A1Au};
constexpr Color kStripeColor{0xFFF6C800u};
constexpr double kBandThickness = 10.0;
constexpr double kStripeWidth = 8.0;

// Also settles values that are not finite, since clamp would let NaN through: plus infinity
// becomes 1, minus infinity and NaN become 0.
double clampedOpacity(double opacity)
{
    return std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : (opacity > 0 ? 1.0 : 0.0);
}

// The colour with its alpha multiplied by the opacity, never above opaque.
Color fadedBy(Color color, double opacity)
{
    return withAlpha(color, alphaOf(color) * clampedOpacity(opacity));
}

// The object's rectangle with its anchor at the origin, so a rotation after the move to the
// position turns around the anchor. An anchorX of 0.5 with a width of 200 runs from -100 to 100.
Rect localBox(const CanvasObjectData& o)
{
    const double left = -o.anchorX * o.width;
    const double top = -o.anchorY * o.height;
    return Rect(left, top, left + o.width, top + o.height);
}

void drawHazardBand(DrawTarget& target, const Rect& r)
{
    // Stripes at 45 degrees whose lines are 16 apart lie 16 * sqrt 2, about 22.63, apart along the
    // x axis.
    const double s = 16.0 * std::sqrt(2.0);
    target.save();
    target.clipRect(r);
    target.drawRect(r, Paint::fill(kBandColor));
    Paint stripe = Paint::stroke(kStripeColor, kStripeWidth);
    stripe.strokeCap = StrokeCap::butt;
    // Crisp edges: the border shows only its two colours.
    stripe.antiAlias = false;
    // Each line starts this far above the band and ends this far below it, so its butt ends stay
    // outside the clip.
    const double a = r.width() + r.height() + s;
    const double first = std::floor((r.left - r.bottom - a) / s);
    const double last = std::ceil((r.right - r.top + a) / s);
    // Only the stripes that cross the band are drawn; the rest would be clipped away whole.
    const double lo = std::max(first, std::floor((r.left - r.bottom - kStripeWidth) / s));
    // For a band from (0, 0) to (100, 10), i runs from floor(-18 / 22.63) = -1 to ceil(108 /
    // 22.63) = 5. The allowance of one stripe width is enough, as half a stripe covers only 4 *
    // sqrt 2, about 5.66, along x.
    const double hi = std::min(last, std::ceil((r.right - r.top + kStripeWidth) / s));
    // Both ends satisfy x - y = i * s, counted from the frame's origin and not from the band.
    // Bands drawn in the same frame therefore continue each other's stripes.
    for (double i = lo; i <= hi; ++i)
        target.drawLine(Point(r.top - a + i * s, r.top - a), Point(r.bottom + a + i * s, r.bottom + a), stripe);
    target.restore();
}

void drawBox(DrawTarget& target, const DecoratedBoxObjectData& box)
{
    target.save();
    target.translate(box.position.x, box.position.y);
    target.rotate(box.rotation);
    const Rect r = localBox(box);
    Paint fill = Paint::fill(fadedBy(box.fillColor, box.opacity));
    fill.antiAlias = true;
    target.drawRRect(RRect::fromRectAndRadius(r, Radius::circular(box.cornerRadius)), fill);
    if (box.borderWidth > 0) {
        // A stroke spreads half its width to each side, so the path is moved inwards by that half
        // and the border's outer edge meets the box. With a border of 4 and a corner radius of 10
        // the path has radius 8, and its outer edge is back at 10.
        const double half = box.borderWidth / 2;
        const Rect inner(r.left + half, r.top + half, r.right - half, r.bottom - half);
        const double radius = std::max(0.0, box.cornerRadius - half);
        target.drawRRect(RRect::fromRectAndRadius(inner, Radius::circular(radius)),
                         Paint::stroke(fadedBy(box.borderColor, box.opacity), box.borderWidth));
    }
    target.restore();
}

TextStyle textObjectStyle(const TextLabelObjectData& text)
{
    TextStyle style = googleFontStyleForFamily(text.fontFamily, 400);
    style.size = text.fontSize;
    style.colour = fadedBy(text.color, text.opacity).argb;
    return style;
}

TextObjectLayout buildTextObjectLayout(const TextLabelObjectData& text, const std::vector<GlyphPtr>& glyphs)
{
    TextObjectLayout out;
    GlyphAwareSpan span = buildGlyphAwareSpan(text.text, textObjectStyle(text), glyphs, text.opacity);
    out.span = std::move(span.span);
    out.placeholders = std::move(span.placeholders);
    // Padding wider than the object gives 0, not a negative width.
    out.innerWidth = std::max(0.0, text.width - text.padding.left - text.padding.right);
    // The same value serves as least and greatest width, so the paragraph fills the inner width
    // and the alignment has room to act even on short lines.
    out.layout = layoutGlyphAwareTextPainter(out.span, out.placeholders, text.textAlign, out.innerWidth, out.innerWidth);
    if (text.labelPadding) {
        Paint halo = Paint::stroke(withAlpha(Color(0xFFFFFFFFu), clampedOpacity(text.opacity)), 2.5);
        halo.strokeJoin = StrokeJoin::round;
        // Copied before the stroke is set, so the halo shares the text's content while the fill
        // span keeps its own colour.
        out.haloSpan = out.span;
        out.haloSpan.foreground = halo;
        out.haloPlaceholders = _blankGlyphSlots(out.placeholders);
        out.haloLayout = layoutLabel(out.haloSpan, text.textAlign, out.innerWidth, out.innerWidth, out.haloPlaceholders);
    }

    const GlyphParagraph& paragraph = *out.layout->paragraph;
    const double firstBaseline = paragraph.firstBaseline();
    const double lastBaseline = paragraph.lastBaseline();
    const double capRatio = CapHeightCache::instance().ratioFor(text.fontFamily, 400);
    // Vertical placement goes by the visible letters, from the cap top of the first line to the
    // baseline of the last, not by the paragraph's box. With a first baseline at 19, a ratio of
    // 0.7 and a size of 20, the cap top lies at 5.
    const double capTop = firstBaseline - capRatio * text.fontSize;
    const Rect box = localBox(text);
    const double innerTop = box.top + text.padding.top;
    const double innerBottom = box.bottom - text.padding.bottom;
    // Say the inner area runs from 10 to 90, with a cap top of 5 and one baseline at 19. Top gives
    // y = 5, putting the caps at 10; centre gives 50 - 12 = 38, putting the letters from 43 to 57;
    // bottom gives 71, putting the baseline at 90, with descenders reaching below it.
    double y = innerTop - capTop;
    switch (text.verticalAlign) {
    case TextVerticalAlign::top:
        break;
    case TextVerticalAlign::center:
        y = (innerTop + innerBottom) / 2 - (capTop + lastBaseline) / 2;
        break;
    case TextVerticalAlign::bottom:
        y = innerBottom - lastBaseline;
        break;
    }
    out.origin = Point(box.left + text.padding.left, y);
    return out;
}

// Layouts of text objects by record; a record never changes, so its entry holds while the glyph list,
// the glyph decodes and the cap heights it was made with stay the same.
struct TextLayoutCache {
    struct Entry {
        std::shared_ptr<const CanvasObjectData> record; // keeps the key's address from being reused
        // Compared by address only; the entry neither owns the list nor reads it through this
        // pointer.
        const std::vector<GlyphPtr>* glyphs = nullptr;
        std::int64_t glyphRevision = 0;
        std::int64_t capRevision = 0;
        TextObjectLayout layout;
    };
    std::unordered_map<const CanvasObjectData*, Entry> entries;
};

TextLayoutCache& textLayoutCache()
{
    // Never freed, so the pointer held by the reset callback stays valid for the life of the
    // process.
    static auto* cache = [] {
        auto* created = new TextLayoutCache();
        registerPainterStateReset("textObjectLayouts", [created]() { created->entries.clear(); });
        return created;
    }();
    return *cache;
}

constexpr std::size_t kTextLayoutCacheLimit = 4096;

// The record must be of the text kind, as it is cast without a check. The returned reference lives
// in the cache and ends when the entry is replaced or the cache is cleared, so use it before
// asking for another layout.
const TextObjectLayout& cachedTextObjectLayout(const std::shared_ptr<const CanvasObjectData>& record,
                                               const std::vector<GlyphPtr>& glyphs)
{
    TextLayoutCache& cache = textLayoutCache();
    const std::int64_t glyphRevision = GlyphDecodeCache::instance().revision();
    const std::int64_t capRevision = CapHeightCache::instance().revision();
    auto it = cache.entries.find(record.get());
    if (it != cache.entries.end() && it->second.glyphs == &glyphs && it->second.glyphRevision == glyphRevision
        && it->second.capRevision == capRevision)
        return it->second.layout;
    // Only a new key can make the map grow; a stale entry is replaced in place. At the limit the
    // whole cache is dropped, and the layouts still in use are built again as they are drawn.
    if (it == cache.entries.end() && cache.entries.size() >= kTextLayoutCacheLimit)
        cache.entries.clear();
    TextLayoutCache::Entry entry;
    entry.record = record;
    entry.glyphs = &glyphs;
    entry.layout = buildTextObjectLayout(static_cast<const TextLabelObjectData&>(*record), glyphs);
    // Read after the build: a measurement the build settled at once is part of what it used.
    entry.glyphRevision = GlyphDecodeCache::instance().revision();
    entry.capRevision = CapHeightCache::instance().revision();
    return cache.entries.insert_or_assign(record.get(), std::move(entry)).first->second.layout;
}

// Expects the layout built from this same text object, since position and rotation come from the
// one and the origin and spans from the other.
void drawText(DrawTarget& target, const TextLabelObjectData& text, const TextObjectLayout& laid)
{
    target.save();
    target.translate(text.position.x, text.position.y);
    target.rotate(text.rotation);
    LabelOptions options;
    options.textAlign = text.textAlign;
    options.minWidth = laid.innerWidth;
    options.maxWidth = laid.innerWidth;
    // Goes first so that the fill covers the inner half of the 2.5 wide stroke, leaving about 1.25
    // showing around the letters.
    if (text.labelPadding && laid.haloLayout) {
        LabelOptions haloOptions = options;
        haloOptions.placeholders = laid.haloPlaceholders;
        haloOptions.laidOut = laid.haloLayout;
        target.drawLabel(laid.origin, laid.haloSpan, haloOptions);
    }
    options.placeholders = laid.placeholders;
    // Hands over the finished layout; the widths in the options are the ones it was made with.
    options.laidOut = laid.layout;
    target.drawLabel(laid.origin, laid.span, options);
    target.restore();
}

// How many reference images the list holds; counted once per list, as every tile asks again.
std::size_t referenceImageCount(const std::shared_ptr<const std::vector<CanvasObjectPtr>>& objects)
{
    static std::weak_ptr<const std::vector<CanvasObjectPtr>> counted;
    static const std::vector<CanvasObjectPtr>* countedList = nullptr;
    static std::size_t count = 0;
    if (!objects)
        return 0;
    // The address alone is not enough: once the counted list is gone, a new one may be placed at
    // the same address. The weak pointer notices that without keeping the old list alive.
    if (countedList != objects.get() || counted.expired()) {
        count = static_cast<std::size_t>(std::count_if(objects->begin(), objects->end(), [](const CanvasObjectPtr& o) {
            return o && o->kind() == CanvasObjectKind::image;
        }));
        counted = objects;
        countedList = objects.get();
    }
    return count;
}

constexpr Color kPlaceholderFill{0x1F808080u};
constexpr Color kPlaceholderLines{0x99808080u};

// Stands where an image is not decoded (yet): a light fill, a frame and its diagonals, so the object is
// seen and can be picked while its image is missing.
void drawImagePlaceholder(DrawTarget& target, const Rect& box, double opacity)
{
    target.drawRect(box, Paint::fill(fadedBy(kPlaceholderFill, opacity)));
    DrawPath lines;
    lines.moveTo(box.left, box.top);
    lines.lineTo(box.right, box.top);
    lines.lineTo(box.right, box.bottom);
    lines.lineTo(box.left, box.bottom);
    lines.close();
    lines.moveTo(box.left, box.top);
    lines.lineTo(box.right, box.bottom);
    lines.moveTo(box.right, box.top);
    lines.lineTo(box.left, box.bottom);
    // Zero width: one device pixel at any zoom.
    Paint stroke = Paint::stroke(fadedBy(kPlaceholderLines, opacity), 0);
    stroke.antiAlias = true;
    target.drawPath(lines, stroke);
}

void drawReferenceImage(const CanvasPainter& painter, DrawTarget& target, const ReferenceImageObjectData& image,
                        const Rect& canvasRect, const Rect& activeRect, bool gridOver)
{
    // The number of images in the whole document goes along with the request, not just those of
    // this layer.
    const QImage decoded =
        ReferenceImageDecodeCache::instance().resolve(image, referenceImageCount(painter.inputs().canvasObjects));
    target.save();
    target.translate(image.position.x, image.position.y);
    target.rotate(image.rotation);
    // Leaves early, so an image without a picture does not get the grid drawn over it either.
    if (decoded.isNull()) {
        drawImagePlaceholder(target, localBox(image), image.opacity);
        target.restore();
        return;
    }
    // The picture brings its own colours; the white paint is there to carry the opacity in its
    // alpha.
    Paint paint = Paint::fill(withAlpha(Color(0xFFFFFFFFu), clampedOpacity(image.opacity)));
    paint.filterQuality = FilterQuality::medium;
    target.drawImageRect(decoded, Rect(0, 0, decoded.width(), decoded.height()), localBox(image), paint);
    // Must come before the grid, which would otherwise be drawn in the image's moved and rotated
    // frame.
    target.restore();
    if (gridOver && image.renderGridOver)
        _drawGridWorld(painter, target, canvasRect, activeRect);
}

} // namespace

// Builds a new layout on each call. The cache needs a shared record to keep its key alive, and
// here there is only a reference.
TextObjectLayout textObjectLayout(const TextLabelObjectData& object, const std::vector<GlyphPtr>& glyphs)
{
    return buildTextObjectLayout(object, glyphs);
}

void _drawHazardStripeBorder(DrawTarget& target, const Rect& r)
{
    const double t = kBandThickness;
    // The bands overlap in the corners, where the later ones paint over the earlier. As the
    // stripes are counted from the shared origin, the pattern matches there.
    drawHazardBand(target, Rect(r.left, r.top, r.right, r.top + t));
    drawHazardBand(target, Rect(r.left, r.bottom - t, r.right, r.bottom));
    drawHazardBand(target, Rect(r.left, r.top, r.left + t, r.bottom));
    drawHazardBand(target, Rect(r.right - t, r.top, r.right, r.bottom));
}

void _drawCanvasObjectsAtLayer(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect,
                               const Rect& activeRect, bool gridOver, const std::vector<CanvasObjectPtr>& objects)
{
    if (objects.empty())
        return;
    const CanvasPainterInputs& in = painter.inputs();
    const std::vector<int> order = canvasObjectZOrder(objects);
    for (int index : order) {
        // The order holds positions in the list, and a place in the list may be null.
        const CanvasObjectPtr& object = objects[static_cast<std::size_t>(index)];
        if (!object)
            continue;
        switch (object->kind()) {
        // Moved but not rotated: a render target's border stays parallel to the axes. In an export
        // the break leaves the switch before anything is saved or drawn.
        case CanvasObjectKind::renderTarget: {
            if (in.isExport)
                break;
            target.save();
            target.translate(object->position.x, object->position.y);
            _drawHazardStripeBorder(target, localBox(*object));
            target.restore();
            break;
        }
        case CanvasObjectKind::box:
            drawBox(target, static_cast<const DecoratedBoxObjectData&>(*object));
            break;
        case CanvasObjectKind::text: {
            const auto& text = static_cast<const TextLabelObjectData&>(*object);
            // The glyph list is dereferenced without a check, so the painter's inputs must carry
            // one whenever a text object is drawn.
            drawText(target, text, cachedTextObjectLayout(object, *in.glyphs));
            break;
        }
        case CanvasObjectKind::image:
            drawReferenceImage(painter, target, static_cast<const ReferenceImageObjectData&>(*object), canvasRect,
                               activeRect, gridOver);
            break;
        case CanvasObjectKind::prefabInstance:
            break;
        }
    }
}

} // namespace vel
