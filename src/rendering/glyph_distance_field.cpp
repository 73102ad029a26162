#include "rendering/glyph_distance_field.h"

#include <QFuture>
#include <QPointF>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vel {

namespace {

// Squared distances are whole numbers: kept exact in integers, with this value for "no ink on the line".
constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();

// One line of the transform: out[q] = min over p of (q − p)² + f[p], through the lower envelope of the
// parabolas rooted at the entries. An entry that is far takes no part: a pixel with no ink along this line
// can never be nearer than one with ink, whose whole parabola lies below it on a line this short. A line
// without any ink stays far. The boundaries between parabolas are kept as fractions (numerator and
// positive denominator) and compared by cross-multiplying, so the envelope is exact and needs no division.
struct Envelope {
    std::vector<int> root;            // the parabolas' positions
    std::vector<std::int64_t> height; // f[root] + root², so no lookup through root on the hot path
    std::vector<std::int64_t> zNum;   // where each parabola starts to be lowest
    std::vector<std::int64_t> zDen;

    explicit Envelope(int n) : root(n + 1), height(n + 1), zNum(n + 1), zDen(n + 1) {}

    void transform(const std::uint32_t* f, int n, std::uint32_t* out)
    {
        int* v = root.data();
        std::int64_t* hv = height.data();
        std::int64_t* zn = zNum.data();
        std::int64_t* zd = zDen.data();
        int k = -1;
        for (int q = 0; q < n; ++q) {
            if (f[q] == kFar)
                continue;
            const std::int64_t hq = std::int64_t(f[q]) + std::int64_t(q) * q;
            if (k < 0) {
                k = 0;
                v[0] = q;
                hv[0] = hq;
                continue;
            }
            std::int64_t num = hq - hv[k];
            std::int64_t den = 2 * std::int64_t(q - v[k]);
            // The new parabola hides the last one when it takes over at or before that one's start.
            while (k > 0 && num * zd[k] <= zn[k] * den) {
                --k;
                num = hq - hv[k];
                den = 2 * std::int64_t(q - v[k]);
            }
            ++k;
            v[k] = q;
            hv[k] = hq;
            zn[k] = num;
            zd[k] = den;
        }
        if (k < 0) {
            std::fill(out, out + n, kFar);
            return;
        }
        const int last = k;
        k = 0;
        for (int q = 0; q < n; ++q) {
            while (k < last && zn[k + 1] < std::int64_t(q) * zd[k + 1])
                ++k;
            const std::int64_t d = q - v[k];
            out[q] = std::uint32_t(hv[k] - std::int64_t(v[k]) * v[k] + d * d);
        }
    }
};

// The same transform for a line of the mask itself, where every parabola has height 0 (an ink pixel) or
// takes no part: the envelope is then the ink pixels in order, each lowest up to the midpoint between it
// and the next, so it needs neither the stack nor any arithmetic beyond the midpoints.
void transformMaskLine(const std::uint8_t* mask, int n, std::uint32_t* out)
{
    int previous = -1; // the last ink pixel at or before q
    int q = 0;
    for (int p = 0; p < n; ++p) {
        if (!mask[p])
            continue;
        if (previous < 0) {
            for (; q < p; ++q)
                out[q] = std::uint32_t(std::int64_t(p - q) * (p - q));
        } else {
            // Up to the midpoint (ties to the earlier pixel, as the envelope breaks them) the earlier pixel
            // is nearest.
            for (; 2 * q <= previous + p; ++q)
                out[q] = std::uint32_t(std::int64_t(q - previous) * (q - previous));
            for (; q < p; ++q)
                out[q] = std::uint32_t(std::int64_t(p - q) * (p - q));
        }
        out[q++] = 0;
        previous = p;
    }
    if (previous < 0) {
        std::fill(out, out + n, kFar);
        return;
    }
    for (; q < n; ++q)
        out[q] = std::uint32_t(std::int64_t(q - previous) * (q - previous));
}

} // namespace

namespace {

constexpr int kBlock = 16; // columns transformed together

// Working memory of one thread for the column pass, kept between builds.
struct ColumnScratch {
    std::vector<std::uint32_t> line; // a block of columns, each stride apart
    std::vector<float> block;
    Envelope envelope{0};

    void prepare(int h, std::size_t stride)
    {
        line.resize(kBlock * stride);
        block.resize(kBlock * stride);
        if (envelope.root.size() < std::size_t(h) + 1)
            envelope = Envelope(h);
    }
};

// The row pass's squared distances, kept between builds so that a build does not pay for fresh pages;
// dropped after a build larger than kKeptRowBytes.
constexpr std::size_t kKeptRowBytes = std::size_t(32) << 20;
// From this size on, each pass is split between the building thread and one helper.
constexpr std::size_t kSplitPixels = std::size_t(384) * 384;

// Columns x0 … x1 of the field: a block of neighbouring columns at a time, so each row is read a cache line
// at once. Every column holds a finite value: the mask has ink in some row, and that row is finite
// everywhere.
void transformColumns(const std::uint32_t* rows, int w, int h, int x0, int x1, float* distances, ColumnScratch& scratch)
{
    // Columns a little apart: a power-of-two stride would put all of them in the same cache sets.
    const std::size_t stride = std::size_t(h) + 24;
    scratch.prepare(h, stride);
    std::uint32_t* line = scratch.line.data();
    float* block = scratch.block.data();
    for (int bx = x0; bx < x1; bx += kBlock) {
        const int n = std::min(kBlock, x1 - bx);
        for (int y = 0; y < h; ++y) {
            const std::uint32_t* row = rows + std::size_t(y) * w + bx;
            for (int c = 0; c < n; ++c)
                line[c * stride + y] = row[c];
        }
        for (int c = 0; c < n; ++c) {
            scratch.envelope.transform(line + c * stride, h, line + c * stride);
            float* out = block + c * stride;
            const std::uint32_t* squared = line + c * stride;
            for (int y = 0; y < h; ++y)
                out[y] = float(std::sqrt(double(std::int32_t(squared[y]))));
        }
        for (int y = 0; y < h; ++y) {
            float* row = distances + std::size_t(y) * w + bx;
            for (int c = 0; c < n; ++c)
                row[c] = block[c * stride + y];
        }
    }
}

// Runs first on a helper thread and second on this one, then waits for the helper.
void inTwo(const std::function<void()>& first, const std::function<void()>& second)
{
    QFuture<void> helper = QtConcurrent::run(first);
    second();
    helper.waitForFinished(); // runs first here when no worker had taken it yet
}

} // namespace

GlyphDistanceField GlyphDistanceField::fromAlpha(int width, int height, const std::uint8_t* mask)
{
    GlyphDistanceField field;
    field.width_ = std::max(width, 0);
    field.height_ = std::max(height, 0);
    const std::size_t count = std::size_t(field.width_) * field.height_;
    if (count == 0 || std::none_of(mask, mask + count, [](std::uint8_t m) { return m != 0; })) {
        field.distances_.assign(count, std::numeric_limits<float>::infinity());
        return field;
    }
    field.distances_.resize(count);
    const int w = field.width_;
    const int h = field.height_;

    thread_local std::vector<std::uint32_t> keptRows;
    keptRows.resize(count);
    std::uint32_t* rows = keptRows.data();
    float* d = field.distances_.data();
    const auto transformRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            transformMaskLine(mask + std::size_t(y) * w, w, rows + std::size_t(y) * w);
    };
    thread_local ColumnScratch columns;

    // Large fields (a glyph at a high zoom) take half the time on two threads.
    if (count >= kSplitPixels && w >= 2 * kBlock) {
        const int midRow = h / 2;
        const int midColumn = (w / 2) / kBlock * kBlock;
        inTwo([&] { transformRows(midRow, h); }, [&] { transformRows(0, midRow); });
        inTwo(
            [&] {
                thread_local ColumnScratch helperColumns;
                transformColumns(rows, w, h, midColumn, w, d, helperColumns);
            },
            [&] { transformColumns(rows, w, h, 0, midColumn, d, columns); });
    } else {
        transformRows(0, h);
        transformColumns(rows, w, h, 0, w, d, columns);
    }
    if (keptRows.size() * sizeof(std::uint32_t) > kKeptRowBytes)
        keptRows = {};
    return field;
}

namespace {

// Where the edge of the fill crosses pixel (x, y), relative to the pixel's centre (x, y): along the
// coverage's slope, as far from the centre as a straight edge at that slope must lie to cover the pixel as
// much as it is covered.
QPointF edgeInPixel(const std::uint8_t* coverage, int w, int h, int x, int y)
{
    const auto at = [&](int cx, int cy) {
        return coverage[std::size_t(std::clamp(cy, 0, h - 1)) * w + std::clamp(cx, 0, w - 1)] / 255.0;
    };
    // Towards more coverage (Sobel).
    double gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) - (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
    double gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) - (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
    const double length = std::hypot(gx, gy);
    const double a = at(x, y);
    if (!(length > 1e-9))
        return QPointF(x, y);
    gx /= length;
    gy /= length;
    // The distance from the centre to an edge with this normal that covers a of the pixel (positive: the
    // centre lies outside), folded into the first octant.
    double u = std::abs(gx), v = std::abs(gy);
    if (u < v)
        std::swap(u, v);
    double distance;
    const double corner = v > 1e-9 ? 0.5 * v / u : 0;
    if (a < corner)
        distance = 0.5 * (u + v) - std::sqrt(2 * u * v * a);
    else if (a < 1 - corner)
        distance = (0.5 - a) * u;
    else
        distance = -0.5 * (u + v) + std::sqrt(2 * u * v * (1 - a));
    return QPointF(x + gx * distance, y + gy * distance);
}

} // namespace

GlyphDistanceField GlyphDistanceField::fromCoverage(int width, int height, const std::uint8_t* coverage, double reach)
{
    GlyphDistanceField field;
    field.assignFromCoverage(width, height, coverage, reach);
    return field;
}

void GlyphDistanceField::assignFromCoverage(int width, int height, const std::uint8_t* coverage, double reach)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    const int w = width_;
    const int h = height_;
    const std::size_t count = std::size_t(w) * h;
    distances_.assign(count, std::numeric_limits<float>::infinity());
    if (count == 0)
        return;
    // The nearest covered column along each row (-1: none in the row).
    thread_local std::vector<int> nearestColumn;
    nearestColumn.assign(count, -1);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = coverage + std::size_t(y) * w;
        int* nearest = nearestColumn.data() + std::size_t(y) * w;
        for (int x = 0, last = -1; x < w; ++x) {
            if (row[x])
                last = x;
            nearest[x] = last;
        }
        for (int x = w - 1, next = -1; x >= 0; --x) {
            if (row[x])
                next = x;
            if (next >= 0 && (nearest[x] < 0 || next - x < x - nearest[x]))
                nearest[x] = next;
        }
    }
    // Where the edge crosses each covered pixel beside a pixel not wholly covered (not a number elsewhere):
    // the nearest covered pixel to one outside always has such a neighbour.
    thread_local std::vector<QPointF> edges;
    const double none = std::numeric_limits<double>::quiet_NaN();
    edges.assign(count, QPointF(none, none));
    const auto full = [&](int x, int y) {
        return x < 0 || y < 0 || x >= w || y >= h || coverage[std::size_t(y) * w + x] == 255;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t c = coverage[std::size_t(y) * w + x];
            if (c && (c < 255 || !full(x - 1, y) || !full(x + 1, y) || !full(x, y - 1) || !full(x, y + 1)))
                edges[std::size_t(y) * w + x] = edgeInPixel(coverage, w, h, x, y);
        }
    }
    // Down each column, the lower envelope of the parabolas (q − r)² + dx(r)² of the rows r with a covered
    // pixel: the nearest covered pixel of the whole field, whose coverage then places the edge.
    thread_local std::vector<int> roots;
    thread_local std::vector<double> starts;
    roots.resize(std::size_t(h) + 1);
    starts.resize(std::size_t(h) + 2);
    const double farther = std::isfinite(reach) ? (reach + 1) * (reach + 1) : std::numeric_limits<double>::infinity();
    float* out = distances_.data();
    for (int x = 0; x < w; ++x) {
        const auto heightAt = [&](int r) {
            const double dx = x - nearestColumn[std::size_t(r) * w + x];
            return dx * dx + double(r) * r;
        };
        int k = -1;
        for (int r = 0; r < h; ++r) {
            if (nearestColumn[std::size_t(r) * w + x] < 0)
                continue;
            const double hr = heightAt(r);
            if (k < 0) {
                k = 0;
                roots[0] = r;
                starts[0] = -std::numeric_limits<double>::infinity();
                continue;
            }
            double s = (hr - heightAt(roots[std::size_t(k)])) / (2.0 * (r - roots[std::size_t(k)]));
            while (k > 0 && s <= starts[std::size_t(k)]) {
                --k;
                s = (hr - heightAt(roots[std::size_t(k)])) / (2.0 * (r - roots[std::size_t(k)]));
            }
            ++k;
            roots[std::size_t(k)] = r;
            starts[std::size_t(k)] = s;
        }
        if (k < 0)
            continue;
        const int last = k;
        k = 0;
        for (int q = 0; q < h; ++q) {
            while (k < last && starts[std::size_t(k) + 1] < q)
                ++k;
            const int r = roots[std::size_t(k)];
            const int c = nearestColumn[std::size_t(r) * w + x];
            float& d = out[std::size_t(q) * w + x];
            if (c == x && r == q) {
                d = float(0.5 - coverage[std::size_t(q) * w + x] / 255.0);
                continue;
            }
            const double centres = double(x - c) * (x - c) + double(q - r) * (q - r);
            if (centres > farther) {
                d = float(std::sqrt(centres));
                continue;
            }
            // The pixel with the nearest centre need not hold the nearest edge: its neighbours are weighed too.
            double best = std::numeric_limits<double>::infinity();
            for (int ny = std::max(r - 1, 0); ny <= std::min(r + 1, h - 1); ++ny) {
                for (int nx = std::max(c - 1, 0); nx <= std::min(c + 1, w - 1); ++nx) {
                    const QPointF& edge = edges[std::size_t(ny) * w + nx];
                    const double ex = x - edge.x(), ey = q - edge.y();
                    const double squared = ex * ex + ey * ey;
                    if (squared < best) // false for an edge that is not a number
                        best = squared;
                }
            }
            d = float(std::isfinite(best) ? std::sqrt(best) : std::sqrt(centres));
        }
    }
}

QImage GlyphDistanceField::buildBand(double inner, double outer) const
{
    QImage band(width_, height_, QImage::Format_ARGB32_Premultiplied);
    if (band.isNull())
        return band;
    const auto smooth = [](double t) { return t * t * (3.0 - 2.0 * t); };
    // Where both ramps are flat the formula gives exactly 0 or 1; only the two edges need it.
    const double fullFrom = inner + 0.5;
    const double fullTo = outer - 0.5;
    const double noneFrom = outer + 0.5;
    for (int y = 0; y < height_; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(band.scanLine(y));
        const float* row = distances_.data() + std::size_t(y) * width_;
        for (int x = 0; x < width_; ++x) {
            const double dist = row[x];
            std::uint32_t alpha;
            if (dist >= noneFrom) {
                alpha = 0;
            } else if (dist >= fullFrom && dist <= fullTo) {
                alpha = 255;
            } else {
                const double t0 = std::clamp(dist - inner + 0.5, 0.0, 1.0);
                const double t1 = std::clamp(dist - outer + 0.5, 0.0, 1.0);
                const double a = smooth(t0) * (1.0 - smooth(t1));
                alpha = std::uint32_t(a * 255.0 + 0.5); // a ≥ 0: halves round away from zero
            }
            // Premultiplied white of alpha A is A in every channel.
            out[x] = alpha * 0x01010101u;
        }
    }
    return band;
}

} // namespace vel
