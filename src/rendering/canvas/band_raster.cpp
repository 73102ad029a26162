#include "rendering/canvas/band_raster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vel {

namespace {

struct Span {
    double left = std::numeric_limits<double>::infinity();
    double right = -std::numeric_limits<double>::infinity();

    bool empty() const { return !(left <= right); }
    void add(double l, double r)
    {
        left = std::min(left, l);
        right = std::max(right, r);
    }
};

// Where lo <= k * x + c <= hi holds, intersected into span.
void constrain(Span& span, double k, double c, double lo, double hi)
{
    if (k == 0) {
        if (c < lo || c > hi)
            span = Span();
        return;
    }
    double l = (lo - c) / k;
    double r = (hi - c) / k;
    if (l > r)
        std::swap(l, r);
    span.left = std::max(span.left, l);
    span.right = std::min(span.right, r);
}

// The xs on the row at y within r of the segment (a convex shape, so one run).
Span rowWithin(Point a, Point b, double r, double y)
{
    Span out;
    if (!(r > 0))
        return out;
    for (const Point& end : {a, b}) {
        const double dy = y - end.y;
        if (std::abs(dy) <= r) {
            const double h = std::sqrt(r * r - dy * dy);
            out.add(end.x - h, end.x + h);
        }
    }
    const Point d = b - a;
    const double length2 = dot(d, d);
    if (length2 > 0) {
        Span strip{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        // Along the segment: 0 <= (p - a) . d <= |d|²; across it: |d x (p - a)| <= r |d|.
        constrain(strip, d.x, (y - a.y) * d.y - a.x * d.x, 0, length2);
        const double across = r * std::sqrt(length2);
        constrain(strip, -d.y, d.x * (y - a.y) + d.y * a.x, -across, across);
        if (!strip.empty())
            out.add(strip.left, strip.right);
    }
    return out;
}

inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a)
{
    std::uint32_t rb = (x & 0xff00ffu) * a;
    rb = ((rb + ((rb >> 8) & 0xff00ffu) + 0x800080u) >> 8) & 0xff00ffu;
    std::uint32_t ag = ((x >> 8) & 0xff00ffu) * a;
    ag = (ag + ((ag >> 8) & 0xff00ffu) + 0x800080u) & 0xff00ff00u;
    return rb | ag;
}

inline double clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

bool drawable(const StraightBand& band)
{
    return band.outer > band.inner && band.a.isFinite() && band.b.isFinite() && std::abs(band.a.x) < 1e9
        && std::abs(band.a.y) < 1e9 && std::abs(band.b.x) < 1e9 && std::abs(band.b.y) < 1e9 && band.outer < 1e6;
}

// The rows the band may colour.
std::pair<int, int> rowsOf(const StraightBand& band)
{
    const double reach = band.outer + 0.5;
    return {static_cast<int>(std::floor(std::min(band.a.y, band.b.y) - reach)),
            static_cast<int>(std::ceil(std::max(band.a.y, band.b.y) + reach))};
}

// The band's pixels in the rows top ... bottom (inclusive) of area.
void blendRows(QImage& image, const QRect& area, const StraightBand& band, int top, int bottom, std::uint32_t colour)
{
    const Point a = band.a;
    const Point b = band.b;
    const double inner = band.inner;
    const double outer = band.outer;
    const double reach = outer + 0.5;
    top = std::max(top, area.top());
    bottom = std::min(bottom, area.bottom());
    const Point d = b - a;
    const double length2 = dot(d, d);
    const double along = length2 > 0 ? 1 / length2 : 0;
    // Squared distances that settle a pixel without a square root.
    const double beyond2 = reach * reach;
    const double holeEdge = std::max(0.0, inner - 0.5);
    const double hole2 = holeEdge * holeEdge;
    const double fullFrom = inner + 0.5;
    const double fullTo = std::max(0.0, outer - 0.5);
    const double full2From = fullFrom * fullFrom;
    const double full2To = fullTo * fullTo;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = top; y <= bottom; ++y) {
        const double cy = y + 0.5;
        const Span run = rowWithin(a, b, reach, cy);
        if (run.empty())
            continue;
        // Pixel centres this deep inside are clear of the band.
        const Span hole = rowWithin(a, b, holeEdge, cy);
        const int first = std::max(area.left(), static_cast<int>(std::floor(run.left - 0.5)));
        const int last = std::min(area.right(), static_cast<int>(std::ceil(run.right - 0.5)));
        auto* row = reinterpret_cast<std::uint32_t*>(bits + y * stride);
        const double py = cy - a.y;
        for (int x = first; x <= last; ++x) {
            const double cx = x + 0.5;
            if (cx > hole.left && cx < hole.right) {
                x = std::max(x, static_cast<int>(std::ceil(hole.right - 0.5)) - 1);
                continue;
            }
            const double px = cx - a.x;
            const double t = std::clamp((px * d.x + py * d.y) * along, 0.0, 1.0);
            const double ex = px - d.x * t;
            const double ey = py - d.y * t;
            const double distance2 = ex * ex + ey * ey;
            if (distance2 >= beyond2 || distance2 <= hole2)
                continue;
            std::uint32_t src = colour;
            if (distance2 < full2From || distance2 > full2To) {
                const double distance = std::sqrt(distance2);
                const double coverage = clamp01(outer - distance + 0.5) - clamp01(inner - distance + 0.5);
                if (!(coverage > 0))
                    continue;
                src = byteMul(colour, static_cast<std::uint32_t>(coverage * 255 + 0.5));
            }
            const std::uint32_t alpha = src >> 24;
            if (alpha == 255)
                row[x] = src;
            else if (alpha != 0)
                row[x] = src + byteMul(row[x], 255 - alpha);
        }
    }
}

} // namespace

void blendStraightBands(QImage& image, const QRect& clip, const std::vector<StraightBand>& bands, std::uint32_t colour)
{
    // Band by band of rows, as the sprites: the rows stay in cache while every ring over them is blended,
    // and each pixel still sees the rings in their order.
    constexpr int kRows = 32;
    const QRect area = clip & image.rect();
    if (area.isEmpty() || bands.empty())
        return;
    const int first = area.top() / kRows;
    const int last = area.bottom() / kRows;
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(last - first + 1));
    for (std::uint32_t i = 0; i < bands.size(); ++i) {
        if (!drawable(bands[i]))
            continue;
        const auto [top, bottom] = rowsOf(bands[i]);
        for (int r = std::max(top, area.top()) / kRows; r <= std::min(bottom, area.bottom()) / kRows; ++r)
            rows[static_cast<std::size_t>(r - first)].push_back(i);
    }
    for (int r = first; r <= last; ++r) {
        for (const std::uint32_t i : rows[static_cast<std::size_t>(r - first)])
            blendRows(image, area, bands[i], r * kRows, r * kRows + kRows - 1, colour);
    }
}

} // namespace vel
