/*
 * Turns drawing calls into a list of SpyOp records that tests can compare by name, numbers, paint
 * and transform, with nothing rasterised. The drawing, clip and transform overrides go through
 * log(), which stamps the entry with the current transform and save depth and returns it so that
 * extras such as a path or a label can be added. save() and saveLayer() push the transform and
 * restore() pops it. Clips are logged but keep no state, so a test sees the clip call and not its
 * effect on later ops.
 */
#include "rendering/spy_draw_target.h"

#include <sstream>

namespace vel::testing {

// Numbers print with the stream's default six significant digits, so 112.458333 shows as 112.458;
// compare args, not this text, where precision matters.
std::string SpyOp::describe() const
{
    std::ostringstream out;
    out << name << "(";
    for (std::size_t i = 0; i < args.size(); ++i)
        out << (i ? ", " : "") << args[i];
    if (!text.empty())
        out << (args.empty() ? "" : ", ") << '"' << text << '"';
    out << ")";
    return out.str();
}

void SpyDrawTarget::note(std::string what)
{
    log("note").text = std::move(what);
}

std::vector<std::string> SpyDrawTarget::names() const
{
    std::vector<std::string> out;
    for (const SpyOp& op : ops)
        out.push_back(op.name == "note" ? "note:" + op.text : op.name);
    return out;
}

std::vector<std::string> SpyDrawTarget::describeAll() const
{
    std::vector<std::string> out;
    for (const SpyOp& op : ops)
        out.push_back(op.describe());
    return out;
}

std::vector<SpyOp> SpyDrawTarget::opsNamed(const std::string& name) const
{
    std::vector<SpyOp> out;
    for (const SpyOp& op : ops) {
        if (op.name == name)
            out.push_back(op);
    }
    return out;
}

// The reference points into ops and holds only until the next op is logged, which may move the
// vector's storage, so callers fill in their extra fields at once.
SpyOp& SpyDrawTarget::log(std::string name, std::vector<double> args, std::optional<Paint> paint)
{
    SpyOp op;
    op.name = std::move(name);
    op.transform = transform_;
    op.depth = depth();
    op.args = std::move(args);
    op.paint = paint;
    ops.push_back(std::move(op));
    return ops.back();
}

// Logged before the push, so a save carries the depth outside it: the first has depth 0 and the
// ops within it depth 1.
void SpyDrawTarget::save()
{
    log("save");
    stack_.push_back(transform_);
}

void SpyDrawTarget::saveLayer(const Rect& b, const Paint& paint)
{
    log("saveLayer", {b.left, b.top, b.right, b.bottom}, paint);
    stack_.push_back(transform_);
}

// A restore without a matching save is dropped without an entry. Otherwise it is logged after the
// pop, at the same depth as its save.
void SpyDrawTarget::restore()
{
    if (stack_.empty())
        return;
    transform_ = stack_.back();
    stack_.pop_back();
    log("restore");
}

// QTransform maps row vectors, so the new step goes on the left to act on points first: after
// scale(4, 4), translate(10, 0) puts the origin at x = 40.
void SpyDrawTarget::translate(double dx, double dy)
{
    transform_ = QTransform::fromTranslate(dx, dy) * transform_;
    log("translate", {dx, dy});
}

void SpyDrawTarget::scale(double sx, double sy)
{
    transform_ = QTransform::fromScale(sx, sy) * transform_;
    log("scale", {sx, sy});
}

void SpyDrawTarget::rotate(double radians)
{
    QTransform r;
    r.rotateRadians(radians);
    transform_ = r * transform_;
    log("rotate", {radians});
}

void SpyDrawTarget::clipRect(const Rect& r)
{
    log("clipRect", {r.left, r.top, r.right, r.bottom});
}

void SpyDrawTarget::clipRRect(const RRect& rr)
{
    log("clipRRect", {rr.rect.left, rr.rect.top, rr.rect.right, rr.rect.bottom, rr.topLeft.x});
}

void SpyDrawTarget::clipPath(const QPainterPath& path)
{
    const QRectF b = path.boundingRect();
    log("clipPath", {b.left(), b.top(), b.right(), b.bottom()});
}

void SpyDrawTarget::drawLine(Point p1, Point p2, const Paint& paint)
{
    log("drawLine", {p1.x, p1.y, p2.x, p2.y}, paint);
}

void SpyDrawTarget::drawRect(const Rect& r, const Paint& paint)
{
    log("drawRect", {r.left, r.top, r.right, r.bottom}, paint);
}

void SpyDrawTarget::drawRRect(const RRect& rr, const Paint& paint)
{
    log("drawRRect", {rr.rect.left, rr.rect.top, rr.rect.right, rr.rect.bottom, rr.topLeft.x}, paint);
}

void SpyDrawTarget::drawCircle(Point c, double radius, const Paint& paint)
{
    log("drawCircle", {c.x, c.y, radius}, paint);
}

void SpyDrawTarget::drawPath(const DrawPath& path, const Paint& paint)
{
    const Rect b = path.getBounds();
    log("drawPath", {b.left, b.top, b.right, b.bottom}, paint).path = path;
}

void SpyDrawTarget::drawPoints(PointMode mode, const std::vector<Point>& points, const Paint& paint)
{
    std::vector<double> args{static_cast<double>(mode)};
    for (const Point& p : points) {
        args.push_back(p.x);
        args.push_back(p.y);
    }
    log("drawPoints", std::move(args), paint);
}

void SpyDrawTarget::drawImageRect(const QImage& image, const Rect& src, const Rect& dst, const Paint& paint)
{
    log("drawImageRect",
        {static_cast<double>(image.width()), static_cast<double>(image.height()), src.left, src.top, src.right,
         src.bottom, dst.left, dst.top, dst.right, dst.bottom},
        paint);
}

void SpyDrawTarget::drawGlyphEffect(Color color, const Rect& dst, const QImage& band, const Rect&)
{
    log("drawGlyphEffect", {dst.left, dst.top, dst.right, dst.bottom, static_cast<double>(band.width())},
        Paint::fill(color));
}

void SpyDrawTarget::drawLabel(Point origin, const TextSpan& text, const LabelOptions& options)
{
    SpyOp& op = log("drawLabel", {origin.x, origin.y});
    op.text = text.plainText();
    op.span = text;
    op.label = options;
}

} // namespace vel::testing
