// The paper card of a bounded canvas: the canvas rectangle grown by 16 with corners of 16, a black shadow
// at 0.3 blurred by a Gaussian of 4 screen pixels, the paper and a border of 2 screen pixels.
//
// Qt has no public blur, and blurring a card the size of the view every frame would be far too slow, so a
// small card is drawn and blurred once per zoom, pixel ratio, canvas size and colours at device resolution
// and cut into a nine-patch: four corners drawn 1:1, four one-pixel strips stretched along the edges and
// the paper between them as a plain fill. The card's edges are snapped to whole device pixels.

#include "rendering/background/background.h"

#include "rendering/canvas_painter.h"
#include "rendering/painter_environment.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vel {

namespace {

constexpr double kCardGrowth = 16.0;
constexpr double kCardRadius = 16.0;
constexpr double kShadowSigma = 4.0;  // screen pixels
constexpr double kShadowAlpha = 0.3;
constexpr double kBorderWidth = 2.0;  // screen pixels
constexpr std::size_t kCachedCards = 4;

struct CardKey {
    double scale = 0;
    double devicePixelRatio = 0;
    double canvasWidth = 0;
    double canvasHeight = 0;
    std::uint32_t paper = 0;
    std::uint32_t boundary = 0;

    friend bool operator==(const CardKey&, const CardKey&) = default;
};

// The small card cut at its middle column and row; those two stretch.
struct CardPatches {
    int margin = 0; // pixels from the image's edge to the card's
    int width = 0;  // of the whole image
    int height = 0;
    int splitX = 0; // the middle column
    int splitY = 0;
    QImage topLeft, topRight, bottomLeft, bottomRight;
    QImage top, bottom; // one pixel wide
    QImage left, right; // one pixel tall
};

struct CardCache {
    std::vector<std::pair<CardKey, std::shared_ptr<const CardPatches>>> entries; // most recent first
    std::int64_t builds = 0;
};

CardCache& cardCache()
{
    static CardCache* cache = [] {
        auto* created = new CardCache();
        registerPainterStateReset("paperCard", [created]() { *created = CardCache(); });
        return created;
    }();
    return *cache;
}

std::vector<float> gaussianKernel(double sigma, int radius)
{
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(i * i) / (2 * sigma * sigma));
        kernel[static_cast<std::size_t>(i + radius)] = static_cast<float>(w);
        sum += w;
    }
    for (float& w : kernel)
        w = static_cast<float>(w / sum);
    return kernel;
}

// One row or column, read with a stride. Values before the start count as 0; past the end as 0, or as
// the last value when the line continues unchanged beyond (extendEnd). Where the window holds one value
// throughout, the weights sum to 1 and the value stays: only the pixels near an edge are convolved.
void blurLine(const float* in, float* out, int n, std::ptrdiff_t stride, const std::vector<float>& kernel, int radius,
              bool extendEnd)
{
    std::vector<int> changes(static_cast<std::size_t>(n) + 1, 0); // changes[i]: steps in in[1 .. i-1]
    for (int i = 1; i < n; ++i)
        changes[static_cast<std::size_t>(i) + 1] = changes[static_cast<std::size_t>(i)] + (in[i * stride] != in[(i - 1) * stride] ? 1 : 0);
    const float first = in[0];
    const float last = in[(n - 1) * stride];
    for (int x = 0; x < n; ++x) {
        const int lo = x - radius;
        const int hi = x + radius;
        const int from = std::max(1, lo + 1);
        const int to = std::min(n - 1, hi);
        const bool steps = to >= from && changes[static_cast<std::size_t>(to) + 1] != changes[static_cast<std::size_t>(from)];
        const bool outside = (lo < 0 && first != 0) || (hi >= n && last != 0 && !extendEnd);
        if (!steps && !outside) {
            out[x * stride] = in[x * stride];
            continue;
        }
        float sum = 0;
        for (int k = std::max(0, lo); k <= hi; ++k) {
            const float v = k < n ? in[k * stride] : (extendEnd ? last : 0.0f);
            sum += kernel[static_cast<std::size_t>(k - lo)] * v;
        }
        out[x * stride] = sum;
    }
}

// A separable Gaussian over a w x h plane of coverage values.
void blurPlane(std::vector<float>& plane, int w, int h, double sigma, bool extendRight, bool extendDown)
{
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    if (radius <= 0)
        return;
    const std::vector<float> kernel = gaussianKernel(sigma, radius);
    std::vector<float> pass(plane.size());
    for (int y = 0; y < h; ++y)
        blurLine(plane.data() + static_cast<std::ptrdiff_t>(y) * w, pass.data() + static_cast<std::ptrdiff_t>(y) * w, w, 1,
                 kernel, radius, extendRight);
    for (int x = 0; x < w; ++x)
        blurLine(pass.data() + x, plane.data() + x, h, w, kernel, radius, extendDown);
}

// The top-left w x h pixels of the card image (its whole when w and h are the image's size): shadow, paper
// and border. A part that ends inside the card ends on straight edges, which the blur extends.
QImage drawCard(const QPainterPath& shape, int w, int h, bool partial, double sigma, double border, const CardKey& key)
{
    QImage mask(w, h, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.fillPath(shape, Qt::black);
    }
    std::vector<float> coverage(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < w; ++x)
            coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] = qAlpha(row[x]) / 255.0f;
    }
    blurPlane(coverage, w, h, sigma, partial, partial);

    QImage card(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(card.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float c = coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
            const int a = static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * kShadowAlpha * 255));
            row[x] = qRgba(0, 0, 0, a);
        }
    }
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(shape, QColor::fromRgba(key.paper));
    p.strokePath(shape, QPen(QColor::fromRgba(key.boundary), border));
    return card;
}

std::shared_ptr<const CardPatches> buildCard(const CardKey& key)
{
    const double unit = key.scale * key.devicePixelRatio; // device pixels per world unit
    const double radius = kCardRadius * unit;
    const double sigma = kShadowSigma * key.devicePixelRatio;
    const int reach = static_cast<int>(std::ceil(3 * sigma));
    const double border = kBorderWidth * key.devicePixelRatio;
    auto patches = std::make_shared<CardPatches>();
    patches->margin = reach + static_cast<int>(std::ceil(border / 2)) + 1;
    // Long enough that the middle column and row see straight edges only, within the blur's reach.
    const int full = 2 * static_cast<int>(std::ceil(radius)) + 2 * reach + 1;
    auto side = [&](double canvasSide) {
        const double device = (canvasSide + 2 * kCardGrowth) * unit;
        return static_cast<int>(std::clamp(std::floor(device), 1.0, static_cast<double>(full)));
    };
    const int cardW = side(key.canvasWidth);
    const int cardH = side(key.canvasHeight);
    const int m = patches->margin;
    const int w = cardW + 2 * m;
    const int h = cardH + 2 * m;
    const int a = w / 2;
    const int b = h / 2;
    patches->width = w;
    patches->height = h;
    patches->splitX = a;
    patches->splitY = b;

    const QPainterPath shape = rrectPath(RRect::fromRectAndRadius(Rect(m, m, m + cardW, m + cardH), Radius::circular(radius)));
    QImage card;
    if (cardW == full && cardH == full) {
        // The card is symmetric and its middle row and column lie on straight edges: draw and blur the
        // top-left quarter only, then mirror it.
        const QImage quarter = drawCard(shape, a + 1, b + 1, true, sigma, border, key);
        card = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(quarter.constScanLine(std::min(y, h - 1 - y)));
            auto* row = reinterpret_cast<QRgb*>(card.scanLine(y));
            for (int x = 0; x < w; ++x)
                row[x] = from[std::min(x, w - 1 - x)];
        }
    } else {
        card = drawCard(shape, w, h, false, sigma, border, key);
    }

    patches->topLeft = card.copy(0, 0, a, b);
    patches->topRight = card.copy(a + 1, 0, w - a - 1, b);
    patches->bottomLeft = card.copy(0, b + 1, a, h - b - 1);
    patches->bottomRight = card.copy(a + 1, b + 1, w - a - 1, h - b - 1);
    patches->top = card.copy(a, 0, 1, b);
    patches->bottom = card.copy(a, b + 1, 1, h - b - 1);
    patches->left = card.copy(0, b, a, 1);
    patches->right = card.copy(a + 1, b, w - a - 1, 1);
    return patches;
}

std::shared_ptr<const CardPatches> cardFor(const CardKey& key)
{
    CardCache& cache = cardCache();
    for (std::size_t i = 0; i < cache.entries.size(); ++i) {
        if (cache.entries[i].first == key) {
            std::rotate(cache.entries.begin(), cache.entries.begin() + static_cast<std::ptrdiff_t>(i),
                        cache.entries.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return cache.entries.front().second;
        }
    }
    auto patches = buildCard(key);
    ++cache.builds;
    cache.entries.insert(cache.entries.begin(), {key, patches});
    if (cache.entries.size() > kCachedCards)
        cache.entries.pop_back();
    return patches;
}

// A device coordinate as a whole pixel, within a range that cannot overflow.
int devicePixel(double v)
{
    constexpr double limit = 1 << 29;
    return static_cast<int>(std::clamp(std::round(v), -limit, limit));
}

struct Span {
    int from;
    int to;
    bool empty() const { return to <= from; }
};

Span clampSpan(Span s, Span view)
{
    return {std::max(s.from, view.from), std::min(s.to, view.to)};
}

} // namespace

void gaussianBlurCoverage(std::vector<float>& plane, int w, int h, double sigma)
{
    blurPlane(plane, w, h, sigma, false, false);
}

std::int64_t paperCardBuildCount()
{
    return cardCache().builds;
}

void _drawPaperCard(const CanvasPainter& painter, DrawTarget& target, const Rect& canvasRect, const Rect& visibleRect)
{
    const CanvasPainterInputs& in = painter.inputs();
    const double s = in.scale;
    const double r = painterEnvironment().firstViewDevicePixelRatio();
    if (!(s > 0) || !std::isfinite(s))
        return;
    const CardKey key{s, r, canvasRect.width(), canvasRect.height(), in.canvasPaper.argb, in.canvasBoundary.argb};
    const std::shared_ptr<const CardPatches> card = cardFor(key);

    auto deviceX = [&](double x) { return (x * s + in.offset.x) * r; };
    auto deviceY = [&](double y) { return (y * s + in.offset.y) * r; };
    const int m = card->margin;
    const int x0 = devicePixel(deviceX(canvasRect.left - kCardGrowth)) - m;
    const int x3 = devicePixel(deviceX(canvasRect.right + kCardGrowth)) + m;
    const int y0 = devicePixel(deviceY(canvasRect.top - kCardGrowth)) - m;
    const int y3 = devicePixel(deviceY(canvasRect.bottom + kCardGrowth)) + m;
    const int x1 = x0 + card->splitX;
    const int x2 = std::max(x1, x3 - (card->width - card->splitX - 1));
    const int y1 = y0 + card->splitY;
    const int y2 = std::max(y1, y3 - (card->height - card->splitY - 1));
    const Span viewX{devicePixel(std::floor(deviceX(visibleRect.left))) - 1, devicePixel(std::ceil(deviceX(visibleRect.right))) + 1};
    const Span viewY{devicePixel(std::floor(deviceY(visibleRect.top))) - 1, devicePixel(std::ceil(deviceY(visibleRect.bottom))) + 1};

    // Draw in device pixels: undo the world transform and the pixel ratio.
    target.save();
    target.scale(1 / s, 1 / s);
    target.translate(-in.offset.x, -in.offset.y);
    target.scale(1 / r, 1 / r);
    Paint blit;
    blit.antiAlias = false;
    auto draw = [&](const QImage& image, Span xs, Span ys, bool stretchX, bool stretchY) {
        if (image.isNull())
            return;
        const Span cx = clampSpan(xs, viewX);
        const Span cy = clampSpan(ys, viewY);
        if (cx.empty() || cy.empty())
            return;
        // Stretched strips are constant along their stretch, so they are cut there freely; the corners whole.
        if (stretchX)
            xs = cx;
        if (stretchY)
            ys = cy;
        target.drawImageRect(image, Rect(0, 0, image.width(), image.height()), Rect(xs.from, ys.from, xs.to, ys.to), blit);
    };
    draw(card->topLeft, {x0, x1}, {y0, y1}, false, false);
    draw(card->topRight, {x2, x3}, {y0, y1}, false, false);
    draw(card->bottomLeft, {x0, x1}, {y2, y3}, false, false);
    draw(card->bottomRight, {x2, x3}, {y2, y3}, false, false);
    draw(card->top, {x1, x2}, {y0, y1}, true, false);
    draw(card->bottom, {x1, x2}, {y2, y3}, true, false);
    draw(card->left, {x0, x1}, {y1, y2}, false, true);
    draw(card->right, {x2, x3}, {y1, y2}, false, true);
    const Span px = clampSpan({x1, x2}, viewX);
    const Span py = clampSpan({y1, y2}, viewY);
    if (!px.empty() && !py.empty()) {
        Paint paper = Paint::fill(in.canvasPaper);
        paper.antiAlias = false;
        target.drawRect(Rect(px.from, py.from, px.to, py.to), paper);
    }
    target.restore();
}

} // namespace vel
