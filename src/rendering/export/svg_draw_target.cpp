#include "rendering/export/svg_draw_target.h"

#include "core/debug_log.h"
#include "platform/async_hook.h"
#include "rendering/export/svg_markup.h"

#include <QBuffer>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vel {

namespace {

bool isPunch(const Paint& paint) { return paint.blendMode == BlendMode::clear || paint.blendMode == BlendMode::dstOut; }

const char* capName(StrokeCap cap)
{
    switch (cap) {
    case StrokeCap::round: return "round";
    case StrokeCap::square: return "square";
    case StrokeCap::butt: break;
    }
    return "butt";
}

const char* joinName(StrokeJoin join)
{
    switch (join) {
    case StrokeJoin::round: return "round";
    case StrokeJoin::bevel: return "bevel";
    case StrokeJoin::miter: break;
    }
    return "miter";
}

// Appends ` name="number"`.
void attr(std::string& out, std::string_view name, double value)
{
    out += ' ';
    out += name;
    out += "=\"";
    appendSvgNumber(out, value);
    out += '"';
}

void attr(std::string& out, std::string_view name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void colorAttrs(std::string& out, std::string_view colourName, std::string_view opacityName, Color color)
{
    out += ' ';
    out += colourName;
    out += "=\"";
    appendSvgHexColor(out, color);
    out += '"';
    attr(out, opacityName, alphaOf(color));
}

void paintAttrs(std::string& out, const Paint& paint)
{
    if (paint.style == PaintStyle::fill) {
        colorAttrs(out, "fill", "fill-opacity", paint.color);
        return;
    }
    out += " fill=\"none\"";
    colorAttrs(out, "stroke", "stroke-opacity", paint.color);
    attr(out, "stroke-width", paint.strokeWidth);
    attr(out, "stroke-linecap", capName(paint.strokeCap));
    attr(out, "stroke-linejoin", joinName(paint.strokeJoin));
}

// A shape's coverage in a layer's mask: white, or black where it punches; no alpha.
void maskPaintAttrs(std::string& out, const Paint& paint)
{
    const char* colour = isPunch(paint) ? "#000000" : "#ffffff";
    if (paint.style == PaintStyle::fill) {
        attr(out, "fill", colour);
        return;
    }
    out += " fill=\"none\"";
    attr(out, "stroke", colour);
    attr(out, "stroke-width", paint.strokeWidth > 0 ? paint.strokeWidth : 1.0);
    attr(out, "stroke-linecap", capName(paint.strokeCap));
    attr(out, "stroke-linejoin", joinName(paint.strokeJoin));
}

void rectAttrs(std::string& out, const Rect& r)
{
    attr(out, "x", r.left);
    attr(out, "y", r.top);
    attr(out, "width", r.width());
    attr(out, "height", r.height());
}

// The frame's markup inside its groups, the first tag outermost.
void appendWrapped(std::string& out, const std::vector<std::string>& tags, const std::string& content)
{
    for (const std::string& tag : tags)
        out += tag;
    out += content;
    for (std::size_t i = 0; i < tags.size(); ++i)
        out += "</g>";
}

void appendArc(std::string& out, const AddArcOp& arc)
{
    const double cx = (arc.rect.left + arc.rect.right) / 2;
    const double cy = (arc.rect.top + arc.rect.bottom) / 2;
    const double rx = arc.rect.width() / 2;
    const double ry = arc.rect.height() / 2;
    const double a = arc.startAngle;
    const double s = arc.sweepAngle;
    if (!arc.continues) {
        out += "M ";
        appendSvgNumber(out, cx + rx * std::cos(a));
        out += ' ';
        appendSvgNumber(out, cy + ry * std::sin(a));
        out += ' ';
    }
    out += "A ";
    appendSvgNumber(out, rx);
    out += ' ';
    appendSvgNumber(out, ry);
    out += std::abs(s) > std::numbers::pi ? " 0 1 " : " 0 0 ";
    out += s > 0 ? "1 " : "0 ";
    appendSvgNumber(out, cx + rx * std::cos(a + s));
    out += ' ';
    appendSvgNumber(out, cy + ry * std::sin(a + s));
    out += ' ';
}

void appendPoint(std::string& out, const char* command, Point p)
{
    out += command;
    appendSvgNumber(out, p.x);
    out += ' ';
    appendSvgNumber(out, p.y);
    out += ' ';
}

void trimBlanks(std::string& s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    std::size_t lead = 0;
    while (lead < s.size() && s[lead] == ' ')
        ++lead;
    s.erase(0, lead);
}

QByteArray encodePng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}


} // namespace

SvgDrawTarget::SvgDrawTarget() { frames_.emplace_back(); }

std::string SvgDrawTarget::pathData(const DrawPath& path, double sampleStep)
{
    std::string out;
    if (!path.records()) {
        for (const ContourMetric& contour : path.computeMetrics()) {
            const double length = contour.length();
            if (!(length > 0.001))
                continue;
            const int n = std::max(1, static_cast<int>(std::ceil(length / sampleStep)));
            for (int i = 0; i <= n; ++i) {
                const std::optional<PathTangent> at = contour.getTangentForOffset(length * i / n);
                if (at)
                    appendPoint(out, i == 0 ? "M " : "L ", at->position);
            }
        }
        trimBlanks(out);
        return out;
    }
    for (const DrawPathOp& op : path.ops()) {
        if (const auto* move = std::get_if<MoveToOp>(&op)) {
            appendPoint(out, "M ", move->point);
        } else if (const auto* line = std::get_if<LineToOp>(&op)) {
            appendPoint(out, "L ", line->point);
        } else if (const auto* cubic = std::get_if<CubicToOp>(&op)) {
            out += "C ";
            appendSvgNumber(out, cubic->control1.x);
            out += ' ';
            appendSvgNumber(out, cubic->control1.y);
            out += ", ";
            appendSvgNumber(out, cubic->control2.x);
            out += ' ';
            appendSvgNumber(out, cubic->control2.y);
            out += ", ";
            appendPoint(out, "", cubic->end);
        } else if (const auto* arcTo = std::get_if<ArcToPointOp>(&op)) {
            out += "A ";
            appendSvgNumber(out, arcTo->radius.x);
            out += ' ';
            appendSvgNumber(out, arcTo->radius.y);
            out += arcTo->largeArc ? " 0 1 " : " 0 0 ";
            out += arcTo->clockwise ? "1 " : "0 ";
            appendPoint(out, "", arcTo->end);
        } else if (const auto* arc = std::get_if<AddArcOp>(&op)) {
            appendArc(out, *arc);
        } else {
            out += "Z ";
        }
    }
    trimBlanks(out);
    return out;
}

// ---- Frames ----

void SvgDrawTarget::pushFrame(bool layer)
{
    const bool inLayer = current().inLayer || layer;
    frames_.emplace_back();
    frames_.back().layer = layer;
    frames_.back().inLayer = inLayer;
}

void SvgDrawTarget::save() { pushFrame(false); }

void SvgDrawTarget::saveLayer(const Rect& bounds, const Paint& paint)
{
    pushFrame(true);
    Frame& frame = current();
    frame.bounds = bounds;
    const double alpha = alphaOf(paint.color);
    if (alpha < 0.999) {
        frame.opacityTag = "<g";
        attr(frame.opacityTag, "opacity", alpha);
        frame.opacityTag += '>';
    }
}

void SvgDrawTarget::restore()
{
    if (frames_.size() == 1) {
        debugLog("SvgDrawTarget: restore() with no matching save(), ignoring");
        return;
    }
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Frame& parent = current();
    if (!frame.layer) {
        appendWrapped(parent.content, frame.openTags, frame.content);
        if (parent.inLayer)
            appendWrapped(parent.mask, frame.openTags, frame.mask);
        return;
    }
    std::string& out = parent.content;
    if (!frame.opacityTag.empty())
        out += frame.opacityTag;
    if (frame.punched) {
        // The layer's coverage as a luminance mask over the bounds: what it drew stays, what was punched
        // out of it (and not drawn over again) goes.
        const std::string id = "mask" + std::to_string(maskCounter_++);
        defs_ += "<mask";
        attr(defs_, "id", id);
        defs_ += " maskUnits=\"userSpaceOnUse\"";
        rectAttrs(defs_, frame.bounds);
        defs_ += "><rect";
        rectAttrs(defs_, frame.bounds);
        defs_ += " fill=\"#ffffff\"/>";
        appendWrapped(defs_, frame.openTags, frame.mask);
        defs_ += "</mask>";
        out += "<g mask=\"url(#" + id + ")\">";
    }
    appendWrapped(out, frame.openTags, frame.content);
    if (frame.punched)
        out += "</g>";
    if (!frame.opacityTag.empty())
        out += "</g>";
    if (parent.inLayer) {
        parent.mask += "<rect";
        rectAttrs(parent.mask, frame.bounds);
        parent.mask += " fill=\"#ffffff\"/>";
    }
}

void SvgDrawTarget::addTag(std::string tag) { current().openTags.push_back(std::move(tag)); }

void SvgDrawTarget::translate(double dx, double dy)
{
    std::string tag = "<g transform=\"translate(";
    appendSvgNumber(tag, dx);
    tag += ',';
    appendSvgNumber(tag, dy);
    tag += ")\">";
    addTag(std::move(tag));
}

void SvgDrawTarget::scale(double sx, double sy)
{
    std::string tag = "<g transform=\"scale(";
    appendSvgNumber(tag, sx);
    tag += ',';
    appendSvgNumber(tag, sy);
    tag += ")\">";
    addTag(std::move(tag));
}

void SvgDrawTarget::rotate(double radians)
{
    std::string tag = "<g transform=\"rotate(";
    appendSvgNumber(tag, radians * 180 / std::numbers::pi);
    tag += ")\">";
    addTag(std::move(tag));
}

void SvgDrawTarget::addClip(const std::string& shape)
{
    const std::string id = "clip" + std::to_string(clipCounter_++);
    defs_ += "<clipPath id=\"" + id + "\">";
    defs_ += shape;
    defs_ += "</clipPath>";
    addTag("<g clip-path=\"url(#" + id + ")\">");
}

void SvgDrawTarget::clipRect(const Rect& rect)
{
    std::string shape = "<rect";
    rectAttrs(shape, rect);
    shape += "/>";
    addClip(shape);
}

void SvgDrawTarget::clipRRect(const RRect& rrect)
{
    std::string shape = "<rect";
    rectAttrs(shape, rrect.rect);
    attr(shape, "rx", rrect.topLeft.x);
    attr(shape, "ry", rrect.topLeft.y);
    shape += "/>";
    addClip(shape);
}

void SvgDrawTarget::clipPath(const QPainterPath& path)
{
    std::string shape = "<path d=\"" + pathData(DrawPath::fromPath(path)) + "\"/>";
    addClip(shape);
}

// ---- Drawing ----

void SvgDrawTarget::markPunched()
{
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->layer) {
            it->punched = true;
            return;
        }
    }
}

void SvgDrawTarget::emitShape(const std::string& shape, const Paint& paint, std::string_view extra)
{
    Frame& frame = current();
    // An erasing paint has nothing to erase outside a layer; inside one it only marks the mask.
    const bool punch = isPunch(paint);
    if (!punch) {
        frame.content += shape;
        paintAttrs(frame.content, paint);
        frame.content += extra;
        frame.content += "/>";
    }
    if (frame.inLayer) {
        frame.mask += shape;
        maskPaintAttrs(frame.mask, paint);
        frame.mask += extra;
        frame.mask += "/>";
        if (punch)
            markPunched();
    }
}

void SvgDrawTarget::drawLine(Point p1, Point p2, const Paint& paint)
{
    scratch_ = "<line";
    attr(scratch_, "x1", p1.x);
    attr(scratch_, "y1", p1.y);
    attr(scratch_, "x2", p2.x);
    attr(scratch_, "y2", p2.y);
    emitShape(scratch_, paint);
}

void SvgDrawTarget::drawRect(const Rect& rect, const Paint& paint)
{
    scratch_ = "<rect";
    rectAttrs(scratch_, rect);
    emitShape(scratch_, paint);
}

void SvgDrawTarget::drawRRect(const RRect& rrect, const Paint& paint)
{
    scratch_ = "<rect";
    rectAttrs(scratch_, rrect.rect);
    attr(scratch_, "rx", rrect.topLeft.x);
    attr(scratch_, "ry", rrect.topLeft.y);
    emitShape(scratch_, paint);
}

void SvgDrawTarget::drawCircle(Point center, double radius, const Paint& paint)
{
    scratch_ = "<circle";
    attr(scratch_, "cx", center.x);
    attr(scratch_, "cy", center.y);
    attr(scratch_, "r", radius);
    emitShape(scratch_, paint);
}

void SvgDrawTarget::drawPath(const DrawPath& path, const Paint& paint)
{
    const std::string data = pathData(path);
    if (data.empty())
        return;
    scratch_ = "<path d=\"";
    scratch_ += data;
    scratch_ += '"';
    emitShape(scratch_, paint, path.fillType() == PathFillType::evenOdd ? " fill-rule=\"evenodd\"" : "");
}

void SvgDrawTarget::drawPoints(PointMode, const std::vector<Point>& points, const Paint& paint)
{
    const Paint dot = Paint::fill(paint.color);
    for (const Point& p : points)
        drawCircle(p, paint.strokeWidth / 2, dot);
}

std::string SvgDrawTarget::imageKey(const QImage& image)
{
    // The same image drawn again (a glyph on many labels) is encoded once and shares its key.
    const qint64 cacheKey = image.cacheKey();
    if (const auto found = keysByImage_.find(cacheKey); found != keysByImage_.end())
        return found->second;
    std::string key = "__SVG_IMG_" + std::to_string(imageCounter_++) + "__";
    images_.emplace_back(key, uiTasks().runOnWorker<QByteArray>([image] { return encodePng(image); }));
    keysByImage_.emplace(cacheKey, key);
    return key;
}

void SvgDrawTarget::drawImageRect(const QImage& image, const Rect&, const Rect& dst, const Paint& paint)
{
    Frame& frame = current();
    const bool punch = isPunch(paint);
    if (!punch) {
        std::string& out = frame.content;
        out += "<image href=\"";
        out += imageKey(image);
        out += '"';
        rectAttrs(out, dst);
        const double alpha = alphaOf(paint.color);
        if (alpha < 0.999)
            attr(out, "opacity", alpha);
        out += "/>";
    }
    if (frame.inLayer) {
        frame.mask += "<rect";
        rectAttrs(frame.mask, dst);
        frame.mask += punch ? " fill=\"#000000\"/>" : " fill=\"#ffffff\"/>";
        if (punch)
            markPunched();
    }
}

void SvgDrawTarget::drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect& src)
{
    drawImageRect(band, src, dst, Paint::fill(color));
}

void SvgDrawTarget::emitText(const std::string& text, const TextStyle& style, const std::optional<Paint>& foreground,
                             double x, double y)
{
    scratch_ = "<text";
    attr(scratch_, "x", x);
    attr(scratch_, "y", y);
    scratch_ += " xml:space=\"preserve\" font-family=\"";
    if (style.family)
        appendXmlAttribute(scratch_, "'" + cssStringContent(*style.family) + "', sans-serif");
    else
        scratch_ += "sans-serif";
    scratch_ += '"';
    attr(scratch_, "font-size", style.size.value_or(kDefaultTextSize));
    scratch_ += " font-weight=\"" + std::to_string(style.weight.value_or(400)) + "\"";
    if (style.italic.value_or(false))
        scratch_ += " font-style=\"italic\"";
    if (style.decoration && (style.decoration->underline || style.decoration->lineThrough)) {
        scratch_ += " text-decoration=\"";
        if (style.decoration->underline)
            scratch_ += "underline";
        if (style.decoration->lineThrough)
            scratch_ += style.decoration->underline ? " line-through" : "line-through";
        scratch_ += '"';
    }
    const Paint paint = foreground ? *foreground : Paint::fill(Color(style.colour.value_or(0xFF000000u)));
    const auto body = [&](std::string& out) {
        out += '>';
        appendXmlText(out, text);
        out += "</text>";
    };
    Frame& frame = current();
    const bool punch = isPunch(paint);
    const auto textPaint = [&](std::string& out, bool mask) {
        if (paint.style == PaintStyle::stroke) {
            // A halo: the outline's joins are round or mitred, as the canvas strokes glyph outlines.
            out += " fill=\"none\"";
            if (mask)
                attr(out, "stroke", punch ? "#000000" : "#ffffff");
            else
                colorAttrs(out, "stroke", "stroke-opacity", paint.color);
            attr(out, "stroke-width", paint.strokeWidth);
            attr(out, "stroke-linejoin", paint.strokeJoin == StrokeJoin::round ? "round" : "miter");
        } else if (mask) {
            attr(out, "fill", punch ? "#000000" : "#ffffff");
        } else {
            colorAttrs(out, "fill", "fill-opacity", paint.color);
        }
    };
    if (!punch) {
        frame.content += scratch_;
        textPaint(frame.content, false);
        body(frame.content);
    }
    if (frame.inLayer) {
        frame.mask += scratch_;
        textPaint(frame.mask, true);
        body(frame.mask);
        if (punch)
            markPunched();
    }
}

void SvgDrawTarget::drawLabel(Point origin, const TextSpan& text, const LabelOptions& options)
{
    const LabelLayoutPtr layout = options.laidOut ? options.laidOut
                                                  : layoutLabel(text, options.textAlign, options.minWidth.value_or(0.0),
                                                                options.maxWidth.value_or(std::numeric_limits<double>::infinity()),
                                                                options.placeholders);
    fontCollector_.drawLabel(origin, text, options);
    for (const PlacedLabelRun& run : placeLabelRuns(*layout->paragraph, text))
        emitText(run.text, run.style, run.foreground, origin.x + run.x, origin.y + run.baseline);

    forEachPlacedPlaceholder(*layout, text, options, origin, [this](const InlineImagePlaceholder& p, const Rect& box,
                                                                    const std::optional<Paint>& foreground) {
        if (p.scriptText) {
            emitText(*p.scriptText, p.scriptStyle.value_or(TextStyle{}), foreground, box.left, box.top + p.scriptBaseline);
        } else if (p.svgBytes) {
            const QSizeF source = p.sourceSize.value_or(QSizeF(box.width(), box.height()));
            const Rect view = p.visibleBounds.value_or(Rect(0, 0, source.width(), source.height()));
            Frame& frame = current();
            std::string& out = frame.content;
            out += "<svg";
            rectAttrs(out, box);
            out += " viewBox=\"";
            appendSvgNumber(out, view.left);
            out += ' ';
            appendSvgNumber(out, view.top);
            out += ' ';
            appendSvgNumber(out, view.width());
            out += ' ';
            appendSvgNumber(out, view.height());
            out += "\" overflow=\"hidden\"><image href=\"data:image/svg+xml;base64,";
            out += p.svgBytes->toBase64().toStdString();
            out += '"';
            attr(out, "width", source.width());
            attr(out, "height", source.height());
            out += " preserveAspectRatio=\"none\"";
            attr(out, "opacity", p.opacity);
            out += "/></svg>";
            if (frame.inLayer) {
                frame.mask += "<rect";
                rectAttrs(frame.mask, box);
                frame.mask += " fill=\"#ffffff\"/>";
            }
        } else if (!p.image.isNull()) {
            drawImageRect(p.image, Rect(0, 0, p.image.width(), p.image.height()), box,
                          Paint::fill(withAlpha(Color(0xFFFFFFFFu), p.opacity)));
        }
    });
}

// ---- The document ----

UiFuture<std::shared_ptr<const std::string>> SvgDrawTarget::build(const std::string& background, const std::string& css,
                                                                  const Rect& bounds)
{
    if (frames_.size() != 1)
        throw std::runtime_error("SvgDrawTarget: build() with " + std::to_string(frames_.size() - 1)
                                 + " save() still open");
    auto body = std::make_shared<std::string>();
    appendWrapped(*body, frames_.front().openTags, frames_.front().content);
    frames_.front() = Frame{};

    std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";
    appendSvgNumber(head, bounds.left);
    head += ' ';
    appendSvgNumber(head, bounds.top);
    head += ' ';
    appendSvgNumber(head, bounds.width());
    head += ' ';
    appendSvgNumber(head, bounds.height());
    head += "\">";
    if (css.empty() && defs_.empty()) {
        head += "<defs/>";
    } else {
        head += "<defs>";
        if (!css.empty())
            head += "<style>" + css + "</style>";
        head += defs_;
        head += "</defs>";
    }
    if (background != "transparent") {
        head += "<rect";
        rectAttrs(head, bounds);
        head += " fill=\"white\"/>";
    }

    // Every encoding is awaited, in order; then the keys are replaced in one pass over the body.
    UiPromise<std::shared_ptr<const std::string>> promise;
    UiFuture<std::shared_ptr<const std::string>> result = promise.future();
    auto images = std::make_shared<std::vector<std::pair<std::string, UiFuture<QByteArray>>>>(std::move(images_));
    images_.clear();
    keysByImage_.clear();
    auto assemble = [promise, images, body, head = std::move(head)]() {
        std::vector<std::string> urls;
        urls.reserve(images->size());
        for (const auto& [key, future] : *images) {
            std::string url;
            if (future.hasError()) {
                debugLog("SvgDrawTarget: failed encoding a reference image: " + describeError(future.error()) + "\n"
                         + currentStackTrace());
            } else if (future.value().isEmpty()) {
                debugLog("SvgDrawTarget: image encode returned no data for " + key + ", dropping it");
            } else {
                url = "data:image/png;base64," + future.value().toBase64().toStdString();
            }
            urls.push_back(std::move(url));
        }
        std::size_t total = head.size() + body->size() + 6;
        for (const std::string& url : urls)
            total += url.size();
        auto document = std::make_shared<std::string>();
        std::string& out = *document;
        out.reserve(total);
        out += head;
        static constexpr std::string_view kPrefix = "__SVG_IMG_";
        std::size_t at = 0;
        while (true) {
            const std::size_t found = images->empty() ? std::string::npos : body->find(kPrefix, at);
            if (found == std::string::npos)
                break;
            std::size_t digits = found + kPrefix.size();
            std::size_t index = 0;
            while (digits < body->size() && (*body)[digits] >= '0' && (*body)[digits] <= '9')
                index = index * 10 + static_cast<std::size_t>((*body)[digits++] - '0');
            const bool key = digits + 1 < body->size() && (*body)[digits] == '_' && (*body)[digits + 1] == '_'
                             && digits > found + kPrefix.size() && index < urls.size();
            if (!key) {
                out.append(*body, at, digits - at);
                at = digits;
                continue;
            }
            out.append(*body, at, found - at);
            out += urls[index];
            at = digits + 2;
        }
        out.append(*body, at, std::string::npos);
        body->clear();
        out += "</svg>";
        promise.setValue(std::move(document));
    };
    auto remaining = std::make_shared<std::size_t>(images->size());
    if (*remaining == 0) {
        assemble();
        return result;
    }
    for (const auto& entry : *images) {
        entry.second.onSettled([remaining, assemble](const UiFuture<QByteArray>&) {
            if (--*remaining == 0)
                assemble();
        });
    }
    return result;
}

} // namespace vel
