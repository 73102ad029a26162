/*
 * Writes drawing calls as PDF operators to the page or, inside a layer, to that layer's form. An
 * open layer has two streams: the form holds the colours, the mask holds white where something was
 * painted and black where it was punched out. Transforms, clips and saves go to both to keep them
 * aligned, and restore() paints the form through its mask onto the stream below. save() and
 * saveLayer() share one stack, so each needs its restore() in nested order. Images must be in the
 * constructor's map before painting; labels are laid out first, then written glyph by glyph.
 */
#include "rendering/export/pdf/pdf_draw_target.h"

#include "core/debug_log.h"
#include "rendering/export/label_runs.h"
#include "rendering/export/pdf/pdf_font.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace vel {

namespace {

// These blend modes erase what lies beneath. They are carried out by painting black into the
// layer's mask, not by a colour operator.
bool isPunch(const Paint& paint) { return paint.blendMode == BlendMode::clear || paint.blendMode == BlendMode::dstOut; }

// Only red, green and blue go into the colour, scaled from 0-255 to 0-1; the alpha has to be set
// through a graphic state.
void setFill(PdfGraphics& g, Color c) { g.fillColor(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0); }
void setStroke(PdfGraphics& g, Color c) { g.strokeColor(c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0); }

void strokeStyle(PdfGraphics& g, const Paint& paint)
{
    // A width of zero or less becomes 1.
    g.lineWidth(paint.strokeWidth > 0 ? paint.strokeWidth : 1.0);
    g.op({paint.strokeCap == StrokeCap::round ? 1.0 : paint.strokeCap == StrokeCap::square ? 2.0 : 0.0}, "J");
    g.op({paint.strokeJoin == StrokeJoin::round ? 1.0 : paint.strokeJoin == StrokeJoin::bevel ? 2.0 : 0.0}, "j");
}

// The operator alone when opaque; else inside q, a graphic state with the given opacities, and Q.
void withAlpha(PdfDocument& document, PdfGraphics& g, std::string_view op, std::optional<double> fillAlpha,
               std::optional<double> strokeAlpha)
{
    // The limit absorbs rounding near 1 yet keeps real translucency: an alpha of 254/255 is about
    // 0.996 and still gets a graphic state.
    const bool fillBelow = fillAlpha && *fillAlpha < 0.999;
    const bool strokeBelow = strokeAlpha && *strokeAlpha < 0.999;
    if (!fillBelow && !strokeBelow) {
        g.raw(op);
        return;
    }
    g.save();
    g.setGraphicState(document.graphicState(fillBelow ? fillAlpha : std::nullopt, strokeBelow ? strokeAlpha : std::nullopt));
    g.raw(op);
    g.restore();
}


} // namespace

// One open saveLayer(). form and mask share the same bounds and receive the same transforms and
// clips, so a mark in one lies exactly over its counterpart in the other.
struct PdfDrawTarget::Layer {
    Rect bounds;
    double alpha = 1.0;
    std::unique_ptr<PdfForm> form;
    std::unique_ptr<PdfForm> mask;
};

UiFuture<PdfImage> preloadPdfImage(PdfDocument& document, const QImage& image)
{
    const bool compress = document.compresses();
    PdfDocument* target = &document;
    // The worker gets the image and the compress flag, not the document, which is touched only in
    // the follow-up step. That step holds a plain pointer, so the document must outlive the
    // returned future.
    return uiTasks()
        .runOnWorker<std::shared_ptr<PdfImageData>>([image, compress] {
            return std::make_shared<PdfImageData>(pdfImageData(image, compress));
        })
        .then([target](const std::shared_ptr<PdfImageData>& data) { return target->addImage(std::move(*data)); });
}

PdfDrawTarget::PdfDrawTarget(PdfDocument& document, PdfGraphics& graphics, double pageHeight, PdfFontSet fonts,
                             PdfImageMap images)
    : document_(document), graphics_(graphics), fonts_(std::move(fonts)), images_(std::move(images)), current_(&graphics)
{
    // PDF puts the origin at the bottom left with y upwards, while callers draw from the top left
    // with y downwards. With a page height of 800, y = 100 lands at 700. Text and images have to
    // undo this flip locally to stand upright.
    graphics_.concat(1, 0, 0, -1, 0, pageHeight);
}

// Defined here because destroying the unique_ptr<Layer> entries needs the complete Layer type.
PdfDrawTarget::~PdfDrawTarget() = default;

PdfDrawTarget::Layer* PdfDrawTarget::activeLayer() const
{
    // Plain saves are null entries and are passed over: with a layer, then two saves on the stack,
    // the layer is still the active one.
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if (*it)
            return it->get();
    return nullptr;
}

PdfGraphics* PdfDrawTarget::maskGraphics() const
{
    Layer* layer = activeLayer();
    return layer ? &layer->mask->graphics : nullptr;
}

template <typename Emit>
void PdfDrawTarget::onBothStreams(Emit&& write)
{
    // write runs a second time when a layer is open, so it must emit the same operators on each
    // call and not change what it captures.
    write(*current_);
    if (PdfGraphics* mask = maskGraphics())
        write(*mask);
}

// ---- State ----

void PdfDrawTarget::save()
{
    onBothStreams([](PdfGraphics& g) { g.save(); });
    // The null entry tells restore() that this level is a plain save and needs only the matching
    // Q.
    layers_.push_back(nullptr);
}

void PdfDrawTarget::saveLayer(const Rect& bounds, const Paint& paint)
{
    auto layer = std::make_unique<Layer>();
    layer->bounds = bounds;
    // Only the alpha of the paint is kept; it is applied once, when the finished layer is painted.
    layer->alpha = alphaOf(paint.color);
    layer->form = document_.newForm(bounds, false);
    layer->mask = document_.newForm(bounds, true);
    // From here until the matching restore() nothing is written to the stream below, so its
    // transform and clip are unchanged when the form is painted there. That is why the new streams
    // start without a copy of them.
    current_ = &layer->form->graphics;
    layers_.push_back(std::move(layer));
}

void PdfDrawTarget::restore()
{
    if (layers_.empty()) {
        debugLog("PdfDrawTarget.restore: called with no matching save()/saveLayer(), ignoring");
        return;
    }
    // The entry is popped before finishLayer() runs, so that activeLayer() there finds the parent
    // and not the layer being closed.
    std::unique_ptr<Layer> top = std::move(layers_.back());
    layers_.pop_back();
    if (top) {
        finishLayer(std::move(top));
        return;
    }
    // Removing a null entry leaves the active layer as it was, so Q reaches the same streams that
    // got the q.
    onBothStreams([](PdfGraphics& g) { g.restore(); });
}

void PdfDrawTarget::finishLayer(std::unique_ptr<Layer> layer)
{
    Layer* parent = activeLayer();
    // Output returns to the enclosing layer's form, or to the page when this was the outermost
    // layer.
    current_ = parent ? &parent->form->graphics : &graphics_;
    document_.finishForm(*layer->mask);
    const int state = document_.graphicState(layer->alpha, layer->alpha, layer->mask->object);
    document_.finishForm(*layer->form);
    current_->save();
    current_->setGraphicState(state);
    // Scale 1 and offset 0, because the form's content is already in the coordinates of the stream
    // below.
    current_->paintXObject(layer->form->name(), layer->form->object, 1, 1, 0, 0);
    current_->restore();
    if (parent) {
        // The parent reveals the finished child wherever the child's own mask lets it through.
        PdfGraphics& mask = parent->mask->graphics;
        mask.fillColor(1, 1, 1);
        mask.rect(layer->bounds.left, layer->bounds.top, layer->bounds.width(), layer->bounds.height());
        mask.raw("f\n");
    }
}

void PdfDrawTarget::translate(double dx, double dy)
{
    onBothStreams([&](PdfGraphics& g) { g.concat(1, 0, 0, 1, dx, dy); });
}

void PdfDrawTarget::scale(double sx, double sy)
{
    onBothStreams([&](PdfGraphics& g) { g.concat(sx, 0, 0, sy, 0, 0); });
}

void PdfDrawTarget::rotate(double radians)
{
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // With y pointing down, a positive angle turns clockwise on the page: for a quarter turn c = 0
    // and s = 1, so the point (1, 0) moves to (0, 1), straight down.
    onBothStreams([&](PdfGraphics& g) { g.concat(c, s, -s, c, 0, 0); });
}

void PdfDrawTarget::clipRect(const Rect& r)
{
    onBothStreams([&](PdfGraphics& g) {
        g.rect(r.left, r.top, r.width(), r.height());
        // W makes the path the clip and n ends it without painting. A clip can only shrink, so
        // undoing it takes a save() before and a restore() after.
        g.raw("W n\n");
    });
}

void PdfDrawTarget::clipRRect(const RRect& rr)
{
    onBothStreams([&](PdfGraphics& g) {
        g.roundedRect(rr.rect.left, rr.rect.top, rr.rect.width(), rr.rect.height(), rr.topLeft.x, rr.topLeft.y);
        g.raw("W n\n");
    });
}

void PdfDrawTarget::clipPath(const QPainterPath& path)
{
    // Sampled once, outside the callback, so both streams clip to the same outline.
    const DrawPath sampled = DrawPath::fromPath(path);
    onBothStreams([&](PdfGraphics& g) {
        buildSampledPath(g, sampled);
        g.raw("W n\n");
    });
}

// ---- Shapes ----

template <typename Emit>
void PdfDrawTarget::paintShape(const Paint& paint, Emit&& write, bool evenOdd, bool forceStroke)
{
    // Paints the shape in its colour on the current stream, then marks it in the layer's mask. A
    // punch shape skips the first half, so with no layer open it writes nothing at all.
    const bool stroke = forceStroke || paint.style == PaintStyle::stroke;
    const bool punch = isPunch(paint);
    if (!punch) {
        PdfGraphics& g = *current_;
        write(g);
        const double alpha = alphaOf(paint.color);
        if (stroke) {
            setStroke(g, paint.color);
            strokeStyle(g, paint);
            withAlpha(document_, g, "S\n", std::nullopt, alpha);
        } else {
            setFill(g, paint.color);
            withAlpha(document_, g, evenOdd ? "f*\n" : "f\n", alpha, std::nullopt);
        }
    }
    PdfGraphics* mask = maskGraphics();
    if (!mask)
        return;
    write(*mask);
    // The mask is marked at full strength even for a translucent paint, because the form already
    // carries that alpha. Applying it in both would turn 0.5 into 0.25.
    const double level = punch ? 0.0 : 1.0;
    if (stroke) {
        mask->strokeColor(level, level, level);
        strokeStyle(*mask, paint);
        mask->raw("S\n");
    } else {
        mask->fillColor(level, level, level);
        mask->raw(evenOdd ? "f*\n" : "f\n");
    }
}

void PdfDrawTarget::drawLine(Point p1, Point p2, const Paint& paint)
{
    paintShape(paint, [&](PdfGraphics& g) {
        g.moveTo(p1.x, p1.y);
        // A line has no area to fill, so the stroke is forced whatever the paint's style says.
        g.lineTo(p2.x, p2.y);
    }, false, true);
}

void PdfDrawTarget::drawRect(const Rect& r, const Paint& paint)
{
    paintShape(paint, [&](PdfGraphics& g) { g.rect(r.left, r.top, r.width(), r.height()); });
}

void PdfDrawTarget::drawRRect(const RRect& rr, const Paint& paint)
{
    paintShape(paint, [&](PdfGraphics& g) {
        g.roundedRect(rr.rect.left, rr.rect.top, rr.rect.width(), rr.rect.height(), rr.topLeft.x, rr.topLeft.y);
    });
}

void PdfDrawTarget::drawCircle(Point c, double radius, const Paint& paint)
{
    paintShape(paint, [&](PdfGraphics& g) { g.ellipse(c.x, c.y, radius, radius); });
}

void PdfDrawTarget::drawPath(const DrawPath& path, const Paint& paint)
{
    const bool evenOdd = path.fillType() == PathFillType::evenOdd;
    // Recorded operations keep true curves and arcs; a path without them is approximated by short
    // straight lines.
    if (path.records())
        paintShape(paint, [&](PdfGraphics& g) { buildExactPath(g, path.ops()); }, evenOdd);
    else
        paintShape(paint, [&](PdfGraphics& g) { buildSampledPath(g, path); }, evenOdd);
}

void PdfDrawTarget::buildExactPath(PdfGraphics& g, const std::vector<DrawPathOp>& ops)
{
    // Tracks the current point, because g.arc() needs its start point passed in while the recorded
    // arc operations do not hold it.
    Point at{0, 0};
    for (const DrawPathOp& op : ops) {
        if (const auto* move = std::get_if<MoveToOp>(&op)) {
            g.moveTo(move->point.x, move->point.y);
            at = move->point;
        } else if (const auto* line = std::get_if<LineToOp>(&op)) {
            g.lineTo(line->point.x, line->point.y);
            at = line->point;
        } else if (const auto* cubic = std::get_if<CubicToOp>(&op)) {
            g.curveTo(cubic->control1.x, cubic->control1.y, cubic->control2.x, cubic->control2.y, cubic->end.x, cubic->end.y);
            at = cubic->end;
        } else if (const auto* arcTo = std::get_if<ArcToPointOp>(&op)) {
            g.arc(at.x, at.y, arcTo->radius.x, arcTo->radius.y, false, arcTo->clockwise, arcTo->end.x, arcTo->end.y);
            at = arcTo->end;
        } else if (const auto* arc = std::get_if<AddArcOp>(&op)) {
            const Point start = pointAtAngle(arc->rect, arc->startAngle);
            const Point end = pointAtAngle(arc->rect, arc->startAngle + arc->sweepAngle);
            if (!arc->continues) {
                g.moveTo(start.x, start.y);
                at = start;
            }
            // The large-arc flag picks the longer way round between the two points: a sweep of 270
            // degrees, about 4.71, exceeds pi and sets it, while 90 degrees does not. A positive
            // sweep sets the direction flag.
            g.arc(at.x, at.y, arc->rect.width() / 2, arc->rect.height() / 2, std::abs(arc->sweepAngle) > std::numbers::pi,
                  arc->sweepAngle > 0, end.x, end.y);
            at = end;
        } else {
            g.raw("h\n");
        }
    }
}

void PdfDrawTarget::buildSampledPath(PdfGraphics& g, const DrawPath& path)
{
    for (const ContourMetric& contour : path.computeMetrics()) {
        const double length = contour.length();
        // Written as a negation so that a NaN length is skipped too.
        if (!(length > 0.001))
            continue;
        // About one step per 1.5 units: a length of 10 gives 7 steps and 8 points. The cap of 500
        // is reached at 750 units, beyond which the steps grow longer.
        const int n = std::clamp(static_cast<int>(std::ceil(length / 1.5)), 1, 500);
        bool moved = false;
        for (int i = 0; i <= n; ++i) {
            const std::optional<PathTangent> point = contour.getTangentForOffset(length * i / n);
            if (!point)
                continue;
            // The contour opens at the first offset that yields a point, so a missing tangent at
            // the start cannot leave a lineTo without a moveTo.
            if (moved) {
                g.lineTo(point->position.x, point->position.y);
            } else {
                g.moveTo(point->position.x, point->position.y);
                moved = true;
            }
        }
    }
}

void PdfDrawTarget::drawPoints(PointMode, const std::vector<Point>& points, const Paint& paint)
{
    if (isPunch(paint) || points.empty())
        return;
    const double r = paint.strokeWidth / 2;
    // All circles go into one path with one fill, so overlapping translucent points do not darken
    // each other. The radius is half the stroke width.
    const auto circles = [&](PdfGraphics& g) {
        for (const Point& p : points)
            g.ellipse(p.x, p.y, r, r);
    };
    circles(*current_);
    setFill(*current_, paint.color);
    withAlpha(document_, *current_, "f\n", alphaOf(paint.color), std::nullopt);
    if (PdfGraphics* mask = maskGraphics()) {
        circles(*mask);
        mask->fillColor(1, 1, 1);
        mask->raw("f\n");
    }
}

// ---- Images ----

void PdfDrawTarget::drawImageRect(const QImage& image, const Rect&, const Rect& dst, const Paint& paint)
{
    // The key belongs to the image's content: copies of the preloaded QImage share it, but
    // changing the pixels gives a new key and the lookup fails.
    const auto found = images_.find(image.cacheKey());
    if (found == images_.end()) {
        debugLog("PdfDrawTarget.drawImageRect: image was not preloaded via preloadPdfImage() before the paint pass "
                 "started, skipping it (id="
                 + std::to_string(image.cacheKey()) + ")");
        return;
    }
    const bool punch = isPunch(paint);
    if (!punch) {
        PdfGraphics& g = *current_;
        const double alpha = alphaOf(paint.color);
        const bool translucent = alpha < 0.999;
        if (translucent) {
            g.save();
            g.setGraphicState(document_.graphicState(alpha, std::nullopt));
        }
        g.save();
        // Flips y back so the picture stands upright. For top 50 and height 20 the image spans -20
        // to 0 in the flipped space, which lands at 70 to 50 on the page, with its upper edge at
        // 50.
        g.concat(1, 0, 0, -1, dst.left, dst.top);
        g.paintXObject(found->second.name(), found->second.object, dst.width(), dst.height(), 0, -dst.height());
        g.restore();
        if (translucent)
            g.restore();
    }
    if (PdfGraphics* mask = maskGraphics()) {
        const double level = punch ? 0.0 : 1.0;
        mask->fillColor(level, level, level);
        mask->rect(dst.left, dst.top, dst.width(), dst.height());
        mask->raw("f\n");
    }
}

void PdfDrawTarget::drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src)
{
    // drawImageRect takes only the alpha and blend mode from this paint, so the visible colour
    // comes from the band's own pixels. The band must have been preloaded like any other image.
    drawImageRect(band, src, dst, Paint::fill(color));
}

// ---- Text ----

void PdfDrawTarget::drawLabel(Point origin, const TextSpan& text, const LabelOptions& options)
{
    // A layout supplied by the caller is reused and must be of this same text, since the run
    // offsets are looked up in it.
    const LabelLayoutPtr layout = options.laidOut ? options.laidOut
                                                  : layoutLabel(text, options.textAlign, options.minWidth.value_or(0.0),
                                                                options.maxWidth.value_or(std::numeric_limits<double>::infinity()),
                                                                options.placeholders);
    const GlyphParagraph& paragraph = *layout->paragraph;
    for (const PlacedLabelRun& run : placeLabelRuns(paragraph, text)) {
        // Carets are indexed in UTF-16 units, so the length of the UTF-8 string would reach too
        // far for non-ASCII text.
        const int length = static_cast<int>(QString::fromStdString(run.text).size());
        std::vector<double> carets = paragraph.caretsOf(run.start, run.start + length);
        const double left = carets.empty() ? run.x : carets.front();
        // Makes the carets relative to the run's start, as the origin passed below already
        // includes left: 30, 38, 45 become 0, 8, 15.
        for (double& x : carets)
            x -= left;
        drawTextLine(run.text, run.style, run.foreground, Point{origin.x + left, origin.y + run.baseline},
                     carets.empty() ? nullptr : &carets);
    }
    forEachPlacedPlaceholder(*layout, text, options, origin, [this](const InlineImagePlaceholder& p, const Rect& box,
                                                                    const std::optional<Paint>& foreground) {
        if (p.scriptText) {
            drawTextLine(*p.scriptText, p.scriptStyle.value_or(TextStyle{}), foreground, Point{box.left, box.top + p.scriptBaseline},
                         nullptr);
        } else if (!p.image.isNull()) {
            // A glyph with only a vector picture does not reach the PDF.
            drawImageRect(p.image, Rect(0, 0, p.image.width(), p.image.height()), box,
                          Paint::fill(withAlpha(Color(0xFFFFFFFFu), p.opacity)));
        }
    });
}

namespace {

// Borrows the font and both arrays without owning them, so it is valid only while drawTextLine()
// is running. positions must have an entry for each glyph.
struct TextRun {
    PdfFont* font = nullptr;
    double size = kDefaultTextSize;
    const std::vector<PdfFont::Glyph>* glyphs = nullptr;
    const std::vector<double>* positions = nullptr; // x of each glyph, from the run's origin
    double width = 0.0;                              // for decorations
    std::optional<TextDecoration> decoration;
};

// q, the origin and flip, the text object (and decorations), Q.
void writeTextRun(PdfDocument& document, PdfGraphics& g, Point origin, const TextRun& run, Color colour, bool stroke,
                  double strokeWidth, bool syntheticBold, std::optional<double> alpha, std::string& scratch)
{
    const bool translucent = alpha && *alpha < 0.999;
    g.save();
    // Moves the origin to the baseline and turns y upwards again, so glyphs are not mirrored.
    // Inside this block, positive y is above the baseline.
    g.concat(1, 0, 0, -1, origin.x, origin.y);
    int mode = 0;
    if (stroke) {
        if (translucent)
            g.setGraphicState(document.graphicState(std::nullopt, *alpha));
        setStroke(g, colour);
        g.lineWidth(strokeWidth);
        // Text render modes: 0 fills, 1 strokes, 2 does both.
        mode = 1;
    } else {
        if (translucent)
            g.setGraphicState(document.graphicState(*alpha, std::nullopt));
        setFill(g, colour);
        if (syntheticBold) {
            setStroke(g, colour);
            // Fakes a bold face by also outlining the filled glyphs in the same colour, 0.7 wide
            // at size 20.
            g.lineWidth(0.035 * run.size);
            mode = 2;
        }
    }
    g.raw("BT\n");
    g.setFont(*run.font, run.size);
    if (mode != 0)
        g.op({static_cast<double>(mode)}, "Tr");
    g.raw("0 0 Td\n");
    // The buffer belongs to the caller and is reused between runs; this assignment drops the
    // previous content.
    scratch = "[<";
    double pen = 0.0;
    const std::vector<PdfFont::Glyph>& glyphs = *run.glyphs;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const double x = (*run.positions)[i];
        // pen is where the viewer would put the next glyph by its advance alone; only a difference
        // from the wanted x needs an adjustment.
        const double gap = x - pen;
        if (std::abs(gap) > 1e-4) {
            scratch += "> ";
            // TJ numbers are thousandths of the text size and are subtracted from the position,
            // hence the minus sign: a gap of 0.6 at size 12 is written as -50.
            appendPdfNumber(scratch, -gap * 1000.0 / run.size);
            scratch += " <";
        }
        run.font->appendCode(scratch, glyphs[i]);
        pen = x + glyphs[i].advance * run.size / 1000.0;
    }
    scratch += ">] TJ\nET\n";
    g.raw(scratch);
    if (run.decoration && run.width > 0) {
        setStroke(g, colour);
        g.lineWidth(0.05 * run.size);
        if (run.decoration->underline) {
            // Just below the baseline, as y points up here: 1.6 units at size 20. The line-through
            // below sits 5.6 units above it.
            g.moveTo(0, -0.08 * run.size);
            g.lineTo(run.width, -0.08 * run.size);
            g.raw("S\n");
        }
        if (run.decoration->lineThrough) {
            g.moveTo(0, 0.28 * run.size);
            g.lineTo(run.width, 0.28 * run.size);
            g.raw("S\n");
        }
    }
    g.restore();
}

} // namespace

void PdfDrawTarget::drawTextLine(const std::string& text, const TextStyle& style, const std::optional<Paint>& foreground,
                                 Point origin, const std::vector<double>* carets)
{
    const PdfLabelFont face = fonts_.resolve(style);
    if (!face.font || text.empty())
        return;
    TextRun run;
    run.font = face.font;
    run.size = style.size.value_or(kDefaultTextSize);
    const bool stroke = foreground && foreground->style == PaintStyle::stroke;
    // A foreground paint overrides the style's colour; with neither, the text is opaque black.
    const Color colour = foreground ? foreground->color : Color(style.colour.value_or(0xFF000000u));
    const bool punch = foreground && isPunch(*foreground);
    const double strokeWidth = foreground ? foreground->strokeWidth : 1.0;

    // Each character's glyph, placed at its caret (UTF-16 positions) or after the one before.
    const QString utf16 = QString::fromStdString(text);
    std::vector<PdfFont::Glyph> glyphs;
    std::vector<double> positions;
    glyphs.reserve(static_cast<std::size_t>(utf16.size()));
    positions.reserve(static_cast<std::size_t>(utf16.size()));
    double pen = 0.0;
    double advanceSum = 0.0;
    for (qsizetype i = 0; i < utf16.size();) {
        char32_t c = utf16[i].unicode();
        const qsizetype at = i;
        if (utf16[i].isHighSurrogate() && i + 1 < utf16.size() && utf16[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(utf16[i], utf16[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        const PdfFont::Glyph g = face.font->glyph(c);
        // Carets are looked up by UTF-16 index and not by glyph number, so a surrogate pair uses
        // the entry of its first half. Past the end of the carets, or without any, the glyph
        // follows the one before it.
        const double x = carets && static_cast<std::size_t>(at) < carets->size() ? (*carets)[static_cast<std::size_t>(at)] : pen;
        glyphs.push_back(g);
        positions.push_back(x);
        // Advances are in thousandths of the size: 500 at size 12 moves the pen by 6.
        pen = x + g.advance * run.size / 1000.0;
        advanceSum += g.advance;
    }
    run.glyphs = &glyphs;
    run.positions = &positions;
    if (style.decoration && (style.decoration->underline || style.decoration->lineThrough)) {
        run.decoration = style.decoration;
        run.width = advanceSum * run.size / 1000.0;
    }
    if (!punch)
        writeTextRun(document_, *current_, origin, run, colour, stroke, strokeWidth, face.syntheticBold, alphaOf(colour),
                     scratch_);
    // The mask run has the same geometry as the coloured one but is white, or black for a punch,
    // and has no alpha because the form already carries it.
    if (PdfGraphics* mask = maskGraphics())
        writeTextRun(document_, *mask, origin, run, punch ? Color(0xFF000000u) : Color(0xFFFFFFFFu), stroke, strokeWidth,
                     face.syntheticBold, std::nullopt, scratch_);
}

} // namespace vel
