#include "rendering/canvas/band_raster.h"

#include "rendering/canvas/byte_mul.h"
#include "rendering/side_by_side.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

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

// Where lo <= k * x + c <= hi holds (inverse: 1 / k), intersected into span.
void constrain(Span& span, double k, double inverse, double c, double lo, double hi)
{
    if (k == 0) {
        if (c < lo || c > hi)
            span = Span();
        return;
    }
    double l = (lo - c) * inverse;
    double r = (hi - c) * inverse;
    if (l > r)
        std::swap(l, r);
    span.left = std::max(span.left, l);
    span.right = std::min(span.right, r);
}

// A segment ready for row queries: the xs on a row within some distances of it (a convex shape, so one
// run each). A band asks four distances per row; what does not depend on the distance is found once.
struct RowQuery {
    Point a, b, d;
    double length2 = 0;
    double length = 0;
    double inverseX = 0, inverseY = 0;

    RowQuery(Point from, Point to)
        : a(from)
        , b(to)
        , d(to - from)
    {
        length2 = dot(d, d);
        length = std::sqrt(length2);
        inverseX = d.x != 0 ? 1 / d.x : 0;
        inverseY = d.y != 0 ? 1 / d.y : 0;
    }

    template <std::size_t N>
    void spans(double y, const std::array<double, N>& radii, std::array<Span, N>& out) const
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        const double dyA = y - a.y;
        const double dyB = y - b.y;
        // Along the segment: 0 <= (p - a) . d <= |d|²; across it: |d x (p - a)| <= r |d|.
        Span along{-inf, inf};
        if (length2 > 0)
            constrain(along, d.x, inverseX, dyA * d.y - a.x * d.x, 0, length2);
        const double across = d.x * dyA + d.y * a.x;
        for (std::size_t i = 0; i < N; ++i) {
            const double r = radii[i];
            Span& span = out[i];
            span = Span();
            if (!(r > 0))
                continue;
            if (std::abs(dyA) <= r) {
                const double h = std::sqrt(r * r - dyA * dyA);
                span.add(a.x - h, a.x + h);
            }
            if (std::abs(dyB) <= r) {
                const double h = std::sqrt(r * r - dyB * dyB);
                span.add(b.x - h, b.x + h);
            }
            if (length2 > 0 && !along.empty()) {
                Span strip = along;
                const double reach = r * length;
                constrain(strip, -d.y, -inverseY, across, -reach, reach);
                if (!strip.empty())
                    span.add(strip.left, strip.right);
            }
        }
    }
};

inline double clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

inline void blendPixel(std::uint32_t& pixel, std::uint32_t src)
{
    const std::uint32_t alpha = src >> 24;
    if (alpha == 255)
        pixel = src;
    else if (alpha != 0)
        pixel = src + byteMul(pixel, 255 - alpha);
}

// The image's rows, taken once on the calling thread: row bands are blended on several threads at once.
struct Pixels {
    uchar* bits = nullptr;
    qsizetype stride = 0;

    explicit Pixels(QImage& image)
        : bits(image.bits())
        , stride(image.bytesPerLine())
    {
    }
    std::uint32_t* row(int y) const { return reinterpret_cast<std::uint32_t*>(bits + y * stride); }
};

// What a fill wrote, in order: runs of pixels blended with one shade each, or with the colour throughout.
// Blending the same shades again in the same order over any pixels gives what filling the same bands
// there would, without finding a single distance.
struct Shading {
    static constexpr std::uint32_t kSolid = 0xFFFFFFFFu;
    struct Run {
        int y = 0;
        int x = 0;
        int count = 0;
        std::uint32_t first = kSolid; // into shades; kSolid: the colour
    };
    std::vector<Run> runs;
    std::vector<std::uint32_t> shades;

    void clear()
    {
        runs.clear();
        shades.clear();
    }
    void reserve(std::size_t pixels)
    {
        runs.reserve(pixels);
        shades.reserve(pixels);
    }
    void solid(int y, int x, int count) { runs.push_back({y, x, count, kSolid}); }
    void pixel(int y, int x, std::uint32_t shade)
    {
        if (!runs.empty()) {
            Run& last = runs.back();
            if (last.first != kSolid && last.y == y && last.x + last.count == x) {
                ++last.count;
                shades.push_back(shade);
                return;
            }
        }
        runs.push_back({y, x, 1, static_cast<std::uint32_t>(shades.size())});
        shades.push_back(shade);
    }
    void replay(const Pixels& pixels, std::uint32_t colour) const
    {
        for (const Run& run : runs) {
            auto* row = pixels.row(run.y) + run.x;
            if (run.first == kSolid) {
                if ((colour >> 24) == 255)
                    std::fill(row, row + run.count, colour);
                else
                    for (int i = 0; i < run.count; ++i)
                        blendPixel(row[i], colour);
            } else {
                const std::uint32_t* shade = shades.data() + run.first;
                for (int i = 0; i < run.count; ++i)
                    blendPixel(row[i], shade[i]);
            }
        }
    }
};

// The pixel shaded by its centre's distance from the middle of a band from inner to outer, each edge
// covering it as far as it reaches into it, and the shade noted.
inline void shadeByDistance(std::uint32_t& pixel, Shading& shading, int y, int x, std::uint32_t colour, double inner,
                            double outer, double distance)
{
    const double coverage = clamp01(outer - distance + 0.5) - clamp01(inner - distance + 0.5);
    if (!(coverage > 0))
        return;
    const std::uint32_t src = coverage >= 1 ? colour : byteMul(colour, static_cast<std::uint32_t>(coverage * 255 + 0.5));
    blendPixel(pixel, src);
    shading.pixel(y, x, src);
}

bool same(const StraightBand& x, const StraightBand& y)
{
    return x.a == y.a && x.b == y.b && x.inner == y.inner && x.outer == y.outer;
}

bool same(const CurvedBand& x, const CurvedBand& y)
{
    if (x.count != y.count || x.inner != y.inner || x.outer != y.outer)
        return false;
    for (int i = 0; i < x.count && i < 2; ++i) {
        const BandArc& p = x.arcs[static_cast<std::size_t>(i)];
        const BandArc& q = y.arcs[static_cast<std::size_t>(i)];
        if (!(p.c == q.c && p.r == q.r && p.a0 == q.a0 && p.sweep == q.sweep))
            return false;
    }
    return true;
}

bool same(const RoundedRectBand& x, const RoundedRectBand& y)
{
    return x.centre == y.centre && x.halfWidth == y.halfWidth && x.halfHeight == y.halfHeight && x.radius == y.radius
        && x.cos == y.cos && x.sin == y.sin && x.inner == y.inner && x.outer == y.outer;
}

// A fill kept on this thread: the rings of a selection are filled again, unchanged, on every repaint of
// the view (a pointer move).
template <class Band>
struct LastFill {
    bool valid = false;
    QRect area;
    std::uint32_t colour = 0;
    std::vector<Band> bands;
    std::vector<Shading> parts; // one per row band blended apart

    bool matches(const QRect& a, const std::vector<Band>& b, std::uint32_t c) const
    {
        return valid && area == a && colour == c && bands.size() == b.size() && std::equal(bands.begin(), bands.end(), b.begin(),
                                                                                 [](const Band& x, const Band& y) { return same(x, y); });
    }
    void keep(const QRect& a, const std::vector<Band>& b, std::uint32_t c)
    {
        area = a;
        bands = b;
        colour = c;
        valid = true;
    }
};

// The last fills of each kind on this thread, so that the selection's line rings, its node rings and the
// dots, filled in turn on each repaint, all stay kept.
template <class Band>
struct LastFills {
    std::array<LastFill<Band>, 4> fills;
    std::array<std::uint64_t, 4> used{};
    std::uint64_t clock = 0;

    // The kept fill of these bands, or null.
    LastFill<Band>* matching(const QRect& area, const std::vector<Band>& bands, std::uint32_t colour)
    {
        for (std::size_t i = 0; i < fills.size(); ++i) {
            if (fills[i].matches(area, bands, colour)) {
                used[i] = ++clock;
                return &fills[i];
            }
        }
        return nullptr;
    }
    // The fill used longest ago, cleared for a new one.
    LastFill<Band>& fresh()
    {
        const std::size_t oldest = static_cast<std::size_t>(std::min_element(used.begin(), used.end()) - used.begin());
        used[oldest] = ++clock;
        LastFill<Band>& fill = fills[oldest];
        fill.valid = false;
        for (Shading& part : fill.parts)
            part.clear();
        return fill;
    }
};

constexpr int kRows = 32;

// A fill of bands of one kind: the fill kept on this thread replayed (its parts side by side), or each
// drawable band prepared and blended band of rows by band of rows, as the sprites: the rows stay in cache
// while every band over them is blended, and each pixel still sees the bands in their order. With more than
// one thread the row bands are blended side by side (each writes its own rows only), each into a part of its
// own. rowsOf(ready) gives the rows a band may colour, blend(pixels, area, ready, top, bottom, colour,
// shading) colours them within those rows, and edgePixels(ready, area) about the pixels its edges shade, so
// that a first fill of thousands of rings does not spend its time growing the record.
bool drawable(const StraightBand& band);
bool drawable(const CurvedBand& band);
bool drawable(const RoundedRectBand& band);

template <class Band, class Prepare, class Rows, class Blend, class EdgePixels>
void fillRowBands(QImage& image, const QRect& clip, const std::vector<Band>& bands, std::uint32_t colour, int threads,
                  const Prepare& prepare, const Rows& rowsOf, const Blend& blend, const EdgePixels& edgePixels)
{
    const QRect area = clip & image.rect();
    if (area.isEmpty() || bands.empty())
        return;
    const Pixels pixels(image);
    thread_local LastFills<Band> lastFills;
    if (const LastFill<Band>* found = lastFills.matching(area, bands, colour)) {
        forEachSideBySide(found->parts.size(), threads, [&](std::size_t k) { found->parts[k].replay(pixels, colour); });
        return;
    }
    LastFill<Band>& kept = lastFills.fresh();
    std::vector<decltype(prepare(bands.front()))> ready;
    ready.reserve(bands.size());
    std::vector<double> edges; // the pixels each band's edges shade, about
    edges.reserve(bands.size());
    for (const Band& band : bands) {
        if (drawable(band)) {
            ready.push_back(prepare(band));
            edges.push_back(edgePixels(ready.back(), area));
        }
    }
    const int first = area.top() / kRows;
    const int last = area.bottom() / kRows;
    std::vector<std::vector<std::uint32_t>> rows(static_cast<std::size_t>(last - first + 1));
    // Each row band's share of the edges, by the rows of each band it holds: bands crowd some row bands
    // far more than others, and a record outgrowing its room is copied.
    std::vector<double> reserve(rows.size());
    for (std::uint32_t i = 0; i < ready.size(); ++i) {
        const auto [top, bottom] = rowsOf(ready[i]);
        const int from = std::max(top, area.top()), to = std::min(bottom, area.bottom());
        const double perRow = edges[i] / std::max(1, to - from + 1);
        for (int r = from / kRows; from <= to && r <= to / kRows; ++r) {
            rows[static_cast<std::size_t>(r - first)].push_back(i);
            const int shared = std::min(to, r * kRows + kRows - 1) - std::max(from, r * kRows) + 1;
            reserve[static_cast<std::size_t>(r - first)] += perRow * shared;
        }
    }
    const auto blendRowBand = [&](std::size_t k, Shading& shading) {
        const int r = first + static_cast<int>(k);
        for (const std::uint32_t i : rows[k])
            blend(pixels, area, ready[i], r * kRows, r * kRows + kRows - 1, colour, shading);
    };
    const bool apart = threads > 1 && rows.size() > 1;
    std::vector<Shading>& parts = kept.parts;
    parts.resize(apart ? rows.size() : 1);
    if (apart) {
        for (std::size_t k = 0; k < parts.size(); ++k)
            parts[k].reserve(static_cast<std::size_t>(std::min(reserve[k], 1e7)));
    } else {
        double total = 0;
        for (const double r : reserve)
            total += r;
        parts.front().reserve(static_cast<std::size_t>(std::min(total, 1e7)));
    }
    if (apart) {
        forEachSideBySide(rows.size(), threads, [&](std::size_t k) { blendRowBand(k, parts[k]); });
    } else {
        for (std::size_t k = 0; k < rows.size(); ++k)
            blendRowBand(k, parts.front());
    }
    kept.keep(area, bands, colour);
}

const auto kNoEdgeEstimate = [](const auto&, const QRect&) { return 0.0; };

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
void blendRows(const Pixels& pixels, const QRect& area, const StraightBand& band, int top, int bottom, std::uint32_t colour,
               Shading& shading)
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
    // Spans are found with a rounding error far below what moves a covered pixel's alpha off 255, so
    // pixels this far inside a fully covered span are filled without their distance.
    constexpr double kSure = 1e-6;
    const RowQuery query(a, b);
    // The pixels the band may colour, those clear of it inside, and those fully covered: within fullTo
    // and not within fullFrom.
    const std::array<double, 4> radii{reach, holeEdge, fullTo, fullFrom};
    std::array<Span, 4> spans;
    for (int y = top; y <= bottom; ++y) {
        const double cy = y + 0.5;
        query.spans(cy, radii, spans);
        const Span& run = spans[0];
        if (run.empty())
            continue;
        // Pixel centres this deep inside are clear of the band.
        const Span& hole = spans[1];
        const int first = std::max(area.left(), static_cast<int>(std::floor(run.left - 0.5)));
        const int last = std::min(area.right(), static_cast<int>(std::ceil(run.right - 0.5)));
        auto* row = pixels.row(y);
        const double py = cy - a.y;
        const auto shade = [&](int x) {
            const double cx = x + 0.5;
            const double px = cx - a.x;
            const double t = std::clamp((px * d.x + py * d.y) * along, 0.0, 1.0);
            const double ex = px - d.x * t;
            const double ey = py - d.y * t;
            const double distance2 = ex * ex + ey * ey;
            if (distance2 >= beyond2 || distance2 < hole2)
                return;
            std::uint32_t src = colour;
            if (distance2 < full2From || distance2 > full2To) {
                const double distance = std::sqrt(distance2);
                const double coverage = clamp01(outer - distance + 0.5) - clamp01(inner - distance + 0.5);
                if (!(coverage > 0))
                    return;
                src = byteMul(colour, static_cast<std::uint32_t>(coverage * 255 + 0.5));
            }
            blendPixel(row[x], src);
            shading.pixel(y, x, src);
        };
        // The fully covered pixels, at most two runs.
        int solid[2][2] = {{1, 0}, {1, 0}};
        const Span& within = spans[2];
        if (fullTo > fullFrom && !within.empty()) {
            const Span& clear = spans[3];
            const auto pixels = [&](int (&range)[2], double l, double r) {
                range[0] = std::max(first, static_cast<int>(std::ceil(l + kSure - 0.5)));
                range[1] = std::min(last, static_cast<int>(std::floor(r - kSure - 0.5)));
            };
            if (clear.empty()) {
                pixels(solid[0], within.left, within.right);
            } else {
                pixels(solid[0], within.left, std::min(within.right, clear.left - kSure));
                pixels(solid[1], std::max(within.left, clear.right + kSure), within.right);
            }
        }
        int next = 0;
        for (int x = first; x <= last; ++x) {
            while (next < 2 && (solid[next][0] > solid[next][1] || solid[next][1] < x))
                ++next;
            if (next < 2 && x >= solid[next][0]) {
                const int end = solid[next][1];
                shading.solid(y, x, end - x + 1);
                if ((colour >> 24) == 255)
                    std::fill(row + x, row + end + 1, colour);
                else
                    for (int i = x; i <= end; ++i)
                        blendPixel(row[i], colour);
                x = end;
                ++next;
                continue;
            }
            const double cx = x + 0.5;
            if (cx > hole.left && cx < hole.right) {
                x = std::max(x, static_cast<int>(std::ceil(hole.right - 0.5)) - 1);
                continue;
            }
            shade(x);
        }
    }
}

// An arc ready for distance queries in pixel space.
struct PreparedArc {
    Point c;
    double r = 0;
    double turn = 1;
    Point u0, u1; // unit directions of its ends from the centre
    Point e0, e1; // its ends
    double left = 0, top = 0, right = 0, bottom = 0; // its bounds grown by the reach

    bool wide = false; // more than half a turn

    // Whether the direction v from the centre lies within the sweep: between the ends' directions, or,
    // for more than half a turn, not strictly within the rest of the circle.
    bool within(double vx, double vy) const
    {
        if (!wide)
            return turn * (u0.x * vy - u0.y * vx) >= 0 && turn * (vx * u1.y - vy * u1.x) >= 0;
        return !(turn * (u1.x * vy - u1.y * vx) > 0 && turn * (vx * u0.y - vy * u0.x) > 0);
    }
    double distance(double px, double py) const
    {
        const double vx = px - c.x;
        const double vy = py - c.y;
        if (within(vx, vy))
            return std::abs(std::sqrt(vx * vx + vy * vy) - r);
        const double d0 = (px - e0.x) * (px - e0.x) + (py - e0.y) * (py - e0.y);
        const double d1 = (px - e1.x) * (px - e1.x) + (py - e1.y) * (py - e1.y);
        return std::sqrt(std::min(d0, d1));
    }
};

PreparedArc prepared(const BandArc& arc, double reach)
{
    PreparedArc p;
    p.c = arc.c;
    p.r = arc.r;
    p.turn = arc.sweep < 0 ? -1 : 1;
    p.wide = std::abs(arc.sweep) > std::numbers::pi;
    p.u0 = Point(std::cos(arc.a0), std::sin(arc.a0));
    p.u1 = Point(std::cos(arc.a0 + arc.sweep), std::sin(arc.a0 + arc.sweep));
    p.e0 = arc.c + p.u0 * arc.r;
    p.e1 = arc.c + p.u1 * arc.r;
    double left = std::min(p.e0.x, p.e1.x), right = std::max(p.e0.x, p.e1.x);
    double top = std::min(p.e0.y, p.e1.y), bottom = std::max(p.e0.y, p.e1.y);
    if (p.within(1, 0))
        right = arc.c.x + arc.r;
    if (p.within(-1, 0))
        left = arc.c.x - arc.r;
    if (p.within(0, 1))
        bottom = arc.c.y + arc.r;
    if (p.within(0, -1))
        top = arc.c.y - arc.r;
    p.left = left - reach;
    p.right = right + reach;
    p.top = top - reach;
    p.bottom = bottom + reach;
    return p;
}

bool drawable(const CurvedBand& band)
{
    if (band.count < 1 || band.count > 2 || !(band.outer > band.inner) || !(band.outer < 1e6))
        return false;
    for (int i = 0; i < band.count; ++i) {
        const BandArc& a = band.arcs[static_cast<std::size_t>(i)];
        if (!a.c.isFinite() || std::abs(a.c.x) > 1e9 || std::abs(a.c.y) > 1e9 || !(a.r > 0) || !(a.r < 1e6)
            || !std::isfinite(a.a0) || !(std::abs(a.sweep) <= 2 * std::numbers::pi))
            return false;
    }
    return true;
}

struct PreparedBand {
    std::array<PreparedArc, 2> arcs;
    int count = 1;
    double inner = 0;
    double outer = 0;
    int top = 0, bottom = 0; // rows it may colour
};

PreparedBand prepared(const CurvedBand& band)
{
    PreparedBand p;
    p.count = band.count;
    p.inner = band.inner;
    p.outer = band.outer;
    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    for (int i = 0; i < band.count; ++i) {
        const PreparedArc& a = p.arcs[static_cast<std::size_t>(i)] = prepared(band.arcs[static_cast<std::size_t>(i)], band.outer + 0.5);
        top = std::min(top, a.top);
        bottom = std::max(bottom, a.bottom);
    }
    p.top = static_cast<int>(std::floor(top));
    p.bottom = static_cast<int>(std::ceil(bottom));
    return p;
}

void blendCurvedRows(const Pixels& pixels, const QRect& area, const PreparedBand& band, int top, int bottom, std::uint32_t colour,
                     Shading& shading)
{
    const double inner = band.inner;
    const double outer = band.outer;
    const double reach = outer + 0.5;
    top = std::max(top, area.top());
    bottom = std::min(bottom, area.bottom());
    for (int y = top; y <= bottom; ++y) {
        const double cy = y + 0.5;
        // The row within the reach of some arc, and the stretch inside every arc's circle where no pixel
        // comes within the reach of any.
        Span run;
        Span hole{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
        for (int i = 0; i < band.count; ++i) {
            const PreparedArc& a = band.arcs[static_cast<std::size_t>(i)];
            const double dy = cy - a.c.y;
            const double far = a.r + reach;
            if (cy >= a.top && cy <= a.bottom && std::abs(dy) <= far) {
                const double h = std::sqrt(far * far - dy * dy);
                const double l = std::max(a.left, a.c.x - h);
                const double r = std::min(a.right, a.c.x + h);
                if (l <= r)
                    run.add(l, r);
            }
            const double near = a.r - reach;
            if (near > 0 && std::abs(dy) < near) {
                const double h = std::sqrt(near * near - dy * dy);
                hole.left = std::max(hole.left, a.c.x - h);
                hole.right = std::min(hole.right, a.c.x + h);
            } else {
                hole = Span();
            }
        }
        if (run.empty())
            continue;
        const int first = std::max(area.left(), static_cast<int>(std::floor(run.left - 0.5)));
        const int last = std::min(area.right(), static_cast<int>(std::ceil(run.right - 0.5)));
        auto* row = pixels.row(y);
        for (int x = first; x <= last; ++x) {
            const double cx = x + 0.5;
            if (cx > hole.left && cx < hole.right) {
                x = std::max(x, static_cast<int>(std::ceil(hole.right - 0.5)) - 1);
                continue;
            }
            double distance = band.arcs[0].distance(cx, cy);
            if (band.count > 1)
                distance = std::min(distance, band.arcs[1].distance(cx, cy));
            if (distance < reach)
                shadeByDistance(row[x], shading, y, x, colour, inner, outer, distance);
        }
    }
}

} // namespace

void blendStraightBands(QImage& image, const QRect& clip, const std::vector<StraightBand>& bands, std::uint32_t colour,
                        int threads)
{
    fillRowBands(
        image, clip, bands, colour, threads, [](const StraightBand& band) { return band; },
        [](const StraightBand& band) { return rowsOf(band); }, blendRows,
        [](const StraightBand& band, const QRect& area) {
            const auto [top, bottom] = rowsOf(band);
            return top <= area.bottom() && bottom >= area.top()
                ? 4 * (std::hypot(band.b.x - band.a.x, band.b.y - band.a.y) + 2 * band.outer) + 8
                : 0.0;
        });
}

} // namespace vel

namespace vel {

QRectF curvedBandBounds(const CurvedBand& band)
{
    if (!drawable(band))
        return {};
    const PreparedBand p = prepared(band);
    double left = p.arcs[0].left, right = p.arcs[0].right;
    if (p.count > 1) {
        left = std::min(left, p.arcs[1].left);
        right = std::max(right, p.arcs[1].right);
    }
    return QRectF(QPointF(left, p.top), QPointF(right, p.bottom + 1));
}

void blendCurvedBands(QImage& image, const QRect& clip, const std::vector<CurvedBand>& bands, std::uint32_t colour,
                      int threads)
{
    fillRowBands(
        image, clip, bands, colour, threads, [](const CurvedBand& band) { return prepared(band); },
        [](const PreparedBand& p) { return std::pair(p.top, p.bottom); }, blendCurvedRows, kNoEdgeEstimate);
}

} // namespace vel

namespace vel {

namespace {

bool drawable(const RoundedRectBand& band)
{
    return band.centre.isFinite() && std::abs(band.centre.x) < 1e9 && std::abs(band.centre.y) < 1e9
        && band.halfWidth >= 0 && band.halfWidth < 1e6 && band.halfHeight >= 0 && band.halfHeight < 1e6
        && band.radius >= 0 && std::isfinite(band.cos) && std::isfinite(band.sin) && band.outer > band.inner
        && band.inner > -1e6 && band.outer < 1e6;
}

struct PreparedRoundedRect {
    RoundedRectBand band;
    double left = 0, top = 0, right = 0, bottom = 0; // what it may colour
};

PreparedRoundedRect prepared(const RoundedRectBand& band)
{
    PreparedRoundedRect p;
    p.band = band;
    // Corners rounder than the rectangle is wide make it a capsule, as a painter draws them.
    p.band.radius = std::min({band.radius, band.halfWidth, band.halfHeight});
    const double reach = std::max(band.outer, 0.0) + 0.5;
    const double ex = std::abs(band.cos) * band.halfWidth + std::abs(band.sin) * band.halfHeight + reach;
    const double ey = std::abs(band.sin) * band.halfWidth + std::abs(band.cos) * band.halfHeight + reach;
    p.left = band.centre.x - ex;
    p.right = band.centre.x + ex;
    p.top = band.centre.y - ey;
    p.bottom = band.centre.y + ey;
    return p;
}

void blendRoundedRows(const Pixels& pixels, const QRect& area, const PreparedRoundedRect& p, int top, int bottom,
                      std::uint32_t colour, Shading& shading)
{
    const RoundedRectBand& band = p.band;
    top = std::max({top, area.top(), static_cast<int>(std::floor(p.top))});
    bottom = std::min({bottom, area.bottom(), static_cast<int>(std::ceil(p.bottom))});
    const int first = std::max(area.left(), static_cast<int>(std::floor(p.left)));
    const int last = std::min(area.right(), static_cast<int>(std::ceil(p.right)));
    const double r = band.radius;
    const double innerX = band.halfWidth - r, innerY = band.halfHeight - r;
    const double inner = band.inner, outer = band.outer;
    for (int y = top; y <= bottom; ++y) {
        const double vy = y + 0.5 - band.centre.y;
        auto* row = pixels.row(y);
        for (int x = first; x <= last; ++x) {
            const double vx = x + 0.5 - band.centre.x;
            // In the rectangle's own axes, folded into one quadrant.
            const double qx = std::abs(vx * band.cos + vy * band.sin) - innerX;
            const double qy = std::abs(vy * band.cos - vx * band.sin) - innerY;
            const double distance = (qx > 0 && qy > 0 ? std::sqrt(qx * qx + qy * qy) : std::max(qx, qy)) - r;
            shadeByDistance(row[x], shading, y, x, colour, inner, outer, distance);
        }
    }
}

} // namespace

QRectF roundedRectBandBounds(const RoundedRectBand& band)
{
    if (!drawable(band))
        return {};
    const PreparedRoundedRect p = prepared(band);
    return QRectF(QPointF(p.left, p.top), QPointF(p.right, p.bottom));
}

void blendRoundedRectBands(QImage& image, const QRect& clip, const std::vector<RoundedRectBand>& bands, std::uint32_t colour,
                           int threads)
{
    fillRowBands(
        image, clip, bands, colour, threads, [](const RoundedRectBand& band) { return prepared(band); },
        [](const PreparedRoundedRect& p) {
            return std::pair(static_cast<int>(std::floor(p.top)), static_cast<int>(std::ceil(p.bottom)));
        },
        blendRoundedRows, kNoEdgeEstimate);
}

} // namespace vel
