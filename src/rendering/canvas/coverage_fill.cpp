#include "rendering/canvas/coverage_fill.h"

#include "rendering/canvas/byte_mul.h"

#include <QColor>
#include <QRgba64>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vel {
namespace {

// Qt's rasteriser takes points in 1/64 pixel: the same steps keep edge pixels within a level of its own.
constexpr double kSteps = 64;
// Farther than this from the origin a point is not stepped (it is far outside any image).
constexpr double kFar = 1 << 24;
// Edges longer than this (pixels) are walked in single precision only once cut to the clip's rows.
constexpr double kLongest = 1 << 16;
// A pixel's area in the cells' fixed point.
constexpr int kOne = 1 << 16;

// Whole parts without a library call (the baseline instruction set has no rounding instruction); the
// values are far inside the range of the integer.
inline std::int64_t floorOf(float v)
{
    // Without a branch: edges cross whole pixels at random.
    const auto i = static_cast<std::int64_t>(v);
    return i - static_cast<std::int64_t>(static_cast<float>(i) > v);
}

inline std::int64_t ceilOf(float v)
{
    const auto i = static_cast<std::int64_t>(v);
    return i + static_cast<std::int64_t>(static_cast<float>(i) < v);
}

// The same whole parts for |v| < 2^22 without a conversion: adding 1.5 * 2^23 rounds v to the nearest
// whole number, which the sum's low bits then hold.
inline std::int32_t nearFloorOf(float v)
{
    constexpr float kRounder = 12582912.0f;
    const float sum = v + kRounder;
    const auto nearest = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(sum) - std::bit_cast<std::uint32_t>(kRounder));
    return nearest - static_cast<std::int32_t>(sum - kRounder > v);
}

inline double stepped(double v)
{
    return std::abs(v) < kFar ? std::round(v * kSteps) / kSteps : v;
}

// Each pixel becomes src + byteMul(pixel, keep), four at a time where the processor allows: the same
// arithmetic lane by lane.
void blendSpan(std::uint32_t* pixels, int count, std::uint32_t src, std::uint32_t keep)
{
    int i = 0;
#ifdef __SSE2__
    const __m128i mask = _mm_set1_epi32(0x00ff00ff);
    const __m128i half = _mm_set1_epi16(0x80);
    const __m128i factor = _mm_set1_epi16(static_cast<short>(keep));
    const __m128i add = _mm_set1_epi32(static_cast<int>(src));
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        __m128i ag = _mm_mullo_epi16(_mm_srli_epi16(p, 8), factor);
        __m128i rb = _mm_mullo_epi16(_mm_and_si128(p, mask), factor);
        ag = _mm_add_epi16(_mm_add_epi16(ag, _mm_srli_epi16(ag, 8)), half);
        rb = _mm_add_epi16(_mm_add_epi16(rb, _mm_srli_epi16(rb, 8)), half);
        const __m128i product = _mm_or_si128(_mm_andnot_si128(mask, ag), _mm_srli_epi16(rb, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), _mm_add_epi32(product, add));
    }
#endif
    for (; i < count; ++i)
        pixels[i] = src + byteMul(pixels[i], keep);
}

// Runs of one colour are a stroke's width across, tens of pixels: eight are written a step, and the last
// few by a step that overlaps the one before.
void fillSpan(std::uint32_t* pixels, int count, std::uint32_t colour)
{
#ifdef __SSE2__
    if (count >= 4) {
        const __m128i value = _mm_set1_epi32(static_cast<int>(colour));
        int i = 0;
        for (; i + 8 <= count; i += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), value);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i + 4), value);
        }
        if (i + 4 <= count) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), value);
            i += 4;
        }
        if (i < count)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + count - 4), value);
        return;
    }
#endif
    std::fill_n(pixels, count, colour);
}

// The colour as Qt's solid brush hands it to its span functions: premultiplied at 16 bits, the opacity
// (in 256ths, rounded down) applied to its alpha first.
std::uint32_t premultipliedColour(std::uint32_t argb, double opacity)
{
    QRgba64 c = QColor::fromRgba(argb).rgba64();
    const int alpha = static_cast<int>(std::clamp(opacity, 0.0, 1.0) * 256);
    if (alpha != 256)
        c = QRgba64::fromRgba64(c.red(), c.green(), c.blue(), static_cast<quint16>((c.alpha() * alpha) >> 8));
    return qPremultiply(c).toArgb32();
}

// Two coverages (0–255) combined as Qt intersects a fill's spans with its clip's.
inline std::uint32_t coveredByBoth(std::uint32_t a, std::uint32_t b)
{
    const std::uint32_t product = a * b;
    return (product + (product >> 8) + 0x80) >> 8;
}

struct Curve {
    double x0, y0, x1, y1, x2, y2, x3, y3;
};

// The curve cut at its middle: `stack[at]` takes the second half and `stack[at + 1]` the first, so that the
// first half is flattened next.
template <class Stack>
void halveOnto(Stack& stack, int at)
{
    const Curve h = stack[at];
    const double ax = (h.x0 + h.x1) / 2, ay = (h.y0 + h.y1) / 2;
    const double bx = (h.x1 + h.x2) / 2, by = (h.y1 + h.y2) / 2;
    const double ex = (h.x2 + h.x3) / 2, ey = (h.y2 + h.y3) / 2;
    const double abx = (ax + bx) / 2, aby = (ay + by) / 2;
    const double bex = (bx + ex) / 2, bey = (by + ey) / 2;
    const double mx = (abx + bex) / 2, my = (aby + bey) / 2;
    stack[at] = {mx, my, bex, bey, ex, ey, h.x3, h.y3};
    stack[at + 1] = {h.x0, h.y0, ax, ay, abx, aby, mx, my};
}

struct Scratch {
    std::vector<std::int32_t> cells;    // per pixel of a row (and two beyond): coverage deltas in kOne
    std::vector<std::uint64_t> touched; // per pixel of a row: whether its cell holds a delta
    std::vector<std::uint32_t> active;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> firsts;
};

Scratch& scratch()
{
    static thread_local Scratch s;
    return s;
}

} // namespace

CoverageFill::CoverageFill(const QRect& clip)
    : clip_(clip)
    , left_(clip.left())
    , top_(clip.top())
    , right_(static_cast<double>(clip.right()) + 1)
    , bottom_(static_cast<double>(clip.bottom()) + 1)
{
    std::vector<std::vector<Edge>>& pool = edgePool();
    if (!pool.empty()) {
        edges_ = std::move(pool.back());
        pool.pop_back();
        edges_.clear();
    }
}

CoverageFill::~CoverageFill()
{
    // A very large list is let go rather than kept by the thread.
    constexpr std::size_t kMostKept = std::size_t{1} << 20;
    if (edges_.capacity() <= kMostKept)
        edgePool().push_back(std::move(edges_));
}

std::vector<std::vector<CoverageFill::Edge>>& CoverageFill::edgePool()
{
    static thread_local std::vector<std::vector<Edge>> pool;
    return pool;
}

void CoverageFill::addLine(double x0, double y0, double x1, double y1)
{
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        broken_ = true;
        return;
    }
    if (clip_.isEmpty())
        return;
    x0 = stepped(x0), y0 = stepped(y0), x1 = stepped(x1), y1 = stepped(y1);
    if (y0 == y1)
        return;
    int dir = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1;
    }
    // Rows outside the clip are not drawn, and what lies above or below them adds nothing to those inside;
    // right of the clip an edge changes no pixel that is drawn.
    if (y1 <= top_ || y0 >= bottom_ || std::min(x0, x1) >= right_)
        return;
    // An edge is walked from its own whole-pixel corner, so that it adds the same cells wherever the clip
    // lies and however far the image is moved by whole pixels (a tile and the frame agree). Only an edge too
    // long for that to stay exact is first cut down to the clip's rows.
    if (y1 - y0 > kLongest || std::abs(x1 - x0) > kLongest) {
        const double slope = (x1 - x0) / (y1 - y0);
        const double margin = 2;
        if (y0 < top_ - margin) {
            x0 += (top_ - margin - y0) * slope;
            y0 = top_ - margin;
        }
        if (y1 > bottom_ + margin) {
            x1 = x0 + (bottom_ + margin - y0) * slope;
            y1 = bottom_ + margin;
        }
        if (!(y1 > y0))
            return;
        x0 = stepped(x0), y0 = stepped(y0), x1 = stepped(x1), y1 = stepped(y1);
        if (!(y1 > y0))
            return;
    }
    Edge e;
    e.anchorX = static_cast<std::int64_t>(std::floor(x0));
    e.anchorY = static_cast<std::int64_t>(std::floor(y0));
    e.x0 = static_cast<float>(x0 - static_cast<double>(e.anchorX));
    e.y0 = static_cast<float>(y0 - static_cast<double>(e.anchorY));
    e.x1 = static_cast<float>(x1 - static_cast<double>(e.anchorX));
    e.y1 = static_cast<float>(y1 - static_cast<double>(e.anchorY));
    e.dxdy = (e.x1 - e.x0) / (e.y1 - e.y0);
    e.dydx = e.x1 == e.x0 ? 0.0f : std::abs((e.y1 - e.y0) / (e.x1 - e.x0));
    e.dir = dir;
    // Rows within the clip, counted from its top.
    e.top = static_cast<int>(std::max<double>(std::floor(y0), top_) - top_);
    e.bottom = static_cast<int>(std::min<double>(std::ceil(y1), bottom_) - top_);
    if (e.bottom <= e.top)
        return;
    e.cellShift = static_cast<int>(std::clamp<double>(static_cast<double>(e.anchorX) - left_, -kFar * 4, kFar * 4));
    e.rowShift = static_cast<int>(std::clamp<double>(static_cast<double>(e.anchorY) - top_, -kFar * 4, kFar * 4));
    edges_.push_back(e);
}

template <class ElementAt>
void CoverageFill::addElements(int n, ElementAt at, const QTransform& m, double unitsPerDrawingUnit, double fineFlatness)
{
    const std::size_t wanted = edges_.size() + static_cast<std::size_t>(n) * 2;
    if (edges_.capacity() < wanted)
        edges_.reserve(std::max(wanted, edges_.capacity() * 2)); // many small paths in a row stay linear
    const double m11 = m.m11(), m12 = m.m12(), m21 = m.m21(), m22 = m.m22(), dx = m.dx(), dy = m.dy();
    const auto mapX = [&](double x, double y) { return m11 * x + m21 * y + dx; };
    const auto mapY = [&](double x, double y) { return m12 * x + m22 * y + dy; };
    // Curves are flattened in drawing units, to a quarter of a pixel there, as Qt flattens them.
    const double k = unitsPerDrawingUnit > 0 && std::isfinite(unitsPerDrawingUnit) ? unitsPerDrawingUnit : 1.0;
    const double pixels = std::sqrt(std::max(m11 * m11 + m12 * m12, m21 * m21 + m22 * m22)) * k;
    const double threshold = pixels > 0 && std::isfinite(pixels) ? 0.25 / pixels : 0.25;

    const auto addCubic = [&](const Curve& whole) {
        const double xs[4] = {mapX(whole.x0, whole.y0), mapX(whole.x1, whole.y1), mapX(whole.x2, whole.y2),
                              mapX(whole.x3, whole.y3)};
        const double ys[4] = {mapY(whole.x0, whole.y0), mapY(whole.x1, whole.y1), mapY(whole.x2, whole.y2),
                              mapY(whole.x3, whole.y3)};
        const double l = std::min({xs[0], xs[1], xs[2], xs[3]}), r = std::max({xs[0], xs[1], xs[2], xs[3]});
        const double t = std::min({ys[0], ys[1], ys[2], ys[3]}), b = std::max({ys[0], ys[1], ys[2], ys[3]});
        // A curve clear of the drawn rows, or left or right of the clip, adds what its chord adds.
        if (!(b > top_ && t < bottom_ && r > left_ && l < right_)) {
            addLine(xs[0], ys[0], xs[3], ys[3]);
            return;
        }
        // Halved until flat enough, nine halvings at most, as Qt does: the same points, so the same edges.
        Curve stack[10];
        int levels[10];
        stack[0] = whole;
        levels[0] = 9;
        int top = 0;
        double px = xs[0], py = ys[0];
        while (top >= 0) {
            Curve& c = stack[top];
            const double cx = c.x3 - c.x0, cy = c.y3 - c.y0;
            double length = (std::abs(cx) + std::abs(cy)) / k;
            double d;
            if (length > 1) {
                d = (std::abs(cx * (c.y0 - c.y1) - cy * (c.x0 - c.x1)) + std::abs(cx * (c.y0 - c.y2) - cy * (c.x0 - c.x2)))
                    / (k * k);
            } else {
                d = (std::abs(c.x0 - c.x1) + std::abs(c.y0 - c.y1) + std::abs(c.x0 - c.x2) + std::abs(c.y0 - c.y2)) / k;
                length = fineFlatness;
            }
            if (d < threshold * length || levels[top] == 0 || !std::isfinite(d)) {
                const double x = mapX(c.x3, c.y3), y = mapY(c.x3, c.y3);
                addLine(px, py, x, y);
                px = x, py = y;
                --top;
            } else {
                halveOnto(stack, top);
                levels[top + 1] = --levels[top];
                ++top;
            }
        }
    };

    double startX = 0, startY = 0, x = 0, y = 0; // in pixels
    double ux = 0, uy = 0; // the current point in the path's units
    bool open = false;
    for (int i = 0; i < n; ++i) {
        const QPainterPath::Element& e = at(i);
        if (e.isMoveTo()) {
            if (open)
                addLine(x, y, startX, startY);
            startX = x = mapX(e.x, e.y);
            startY = y = mapY(e.x, e.y);
            ux = e.x, uy = e.y;
            open = true;
        } else if (e.isLineTo()) {
            const double ex = mapX(e.x, e.y), ey = mapY(e.x, e.y);
            addLine(x, y, ex, ey);
            x = ex, y = ey;
            ux = e.x, uy = e.y;
        } else if (e.isCurveTo() && i + 2 < n) {
            const QPainterPath::Element& c2 = at(i + 1);
            const QPainterPath::Element& to = at(i + 2);
            addCubic({ux, uy, e.x, e.y, c2.x, c2.y, to.x, to.y});
            x = mapX(to.x, to.y), y = mapY(to.x, to.y);
            ux = to.x, uy = to.y;
            i += 2;
        }
    }
    if (open)
        addLine(x, y, startX, startY);
}

void CoverageFill::addPath(const QPainterPath& path, const QTransform& toPixels, double unitsPerDrawingUnit)
{
    const auto at = [&path](int i) { return path.elementAt(i); };
    addElements(path.elementCount(), at, toPixels, unitsPerDrawingUnit);
}

void CoverageFill::addPath(std::span<const QPainterPath::Element> elements, const QTransform& toPixels,
                           double unitsPerDrawingUnit)
{
    const auto at = [elements](int i) -> const QPainterPath::Element& { return elements[static_cast<std::size_t>(i)]; };
    addElements(static_cast<int>(elements.size()), at, toPixels, unitsPerDrawingUnit);
}

QRect CoverageFill::fill(QImage& image, Qt::FillRule rule, std::uint32_t argb, CoverageBlend blend, double opacity,
                         const CoverageMask* mask)
{
    // Coverage kept as runs reads no pixels.
    const QRect clip = runsOut_ ? clip_ : clip_ & image.rect();
    if (broken_ || edges_.empty() || clip != clip_ || !std::isfinite(opacity))
        return {};
    const std::uint32_t colour = premultipliedColour(argb, opacity);
    if (blend == CoverageBlend::sourceOver && colour == 0)
        return {};
    const int width = clip.width();
    const int height = clip.height();
    Scratch& s = scratch();
    const std::size_t cellCount = static_cast<std::size_t>(width) + 2;
    if (s.cells.size() < cellCount) {
        s.cells.assign(cellCount, 0);
        s.touched.assign((cellCount + 63) / 64, 0);
    }
    std::int32_t* const cells = s.cells.data();
    std::uint64_t* const touched = s.touched.data();

    // Edges by their first row, counted into place over the rows where edges start only: a small stroke in a
    // tall clip counts a few rows, not all of them.
    std::vector<std::uint32_t>& order = s.order;
    std::vector<std::uint32_t>& firsts = s.firsts;
    int firstTop = std::numeric_limits<int>::max(), lastTop = std::numeric_limits<int>::min();
    int lastBottom = 0;
    float widest = 0;
    for (const Edge& e : edges_) {
        firstTop = std::min(firstTop, e.top);
        lastTop = std::max(lastTop, e.top);
        lastBottom = std::max(lastBottom, e.bottom);
        widest = std::max(widest, std::abs(e.x1));
    }
    // Edges less than 2^15 pixels across (each starts within a pixel of its anchor) keep every value floored
    // below far under 2^22 (a cell's share is at most a pixel's area), where nearFloorOf is exact.
    const bool near = widest < 32768.0f;
    const auto floorAt = [near](float v) -> std::int64_t { return near ? nearFloorOf(v) : floorOf(v); };
    const auto ceilAt = [near](float v) -> std::int64_t { return near ? -nearFloorOf(-v) : ceilOf(v); };
    firsts.assign(static_cast<std::size_t>(lastTop - firstTop) + 2, 0);
    for (const Edge& e : edges_)
        ++firsts[static_cast<std::size_t>(e.top - firstTop) + 1];
    for (std::size_t r = 1; r < firsts.size(); ++r)
        firsts[r] += firsts[r - 1];
    order.resize(edges_.size());
    for (std::uint32_t i = 0; i < edges_.size(); ++i)
        order[firsts[static_cast<std::size_t>(edges_[i].top - firstTop)]++] = i;

    const bool opaque = (colour >> 24) == 0xff;
    const std::uint32_t inverseAlpha = 255 - (colour >> 24);
    // A fill down many rows blends hundreds of edge pixels: the colour at each coverage is looked up.
    constexpr int kTabledRows = 128;
    const bool tabled = lastBottom - firstTop >= kTabledRows;
    std::array<std::uint32_t, 256> colourAt;
    if (tabled) {
        for (std::uint32_t c = 0; c < 256; ++c)
            colourAt[c] = byteMul(colour, c);
    }
    const auto blendUnmasked = [&](std::uint32_t* pixels, int count, std::uint32_t coverage) {
        if (coverage == 255) {
            if (blend == CoverageBlend::source || opaque)
                fillSpan(pixels, count, colour);
            else
                blendSpan(pixels, count, colour, inverseAlpha);
            return;
        }
        const std::uint32_t src = tabled ? colourAt[coverage] : byteMul(colour, coverage);
        const std::uint32_t keep = blend == CoverageBlend::source ? 255 - coverage : 255 - (src >> 24);
        if (count == 1)
            *pixels = src + byteMul(*pixels, keep);
        else
            blendSpan(pixels, count, src, keep);
    };
    // Under a mask, the row's runs from the first that may still meet a run drawn (runs are drawn left to
    // right); the row and its first pixel.
    int maskRowY = 0;
    const CoverageMask::Run* maskAt = nullptr;
    const CoverageMask::Run* maskEnd = nullptr;
    std::uint32_t* maskLine = nullptr;
    const auto startMaskRow = [&](int y, std::uint32_t* line) {
        maskRowY = y;
        maskLine = line;
        if (!mask)
            return;
        const std::span<const CoverageMask::Run> runs = mask->row(y);
        maskAt = runs.data();
        maskEnd = runs.data() + runs.size();
    };
    // Out of line, so that a plain fill's blending stays as it was.
    const auto blendSpecial = [&](std::uint32_t* pixels, int count, std::uint32_t coverage) __attribute__((noinline)) {
        if (runsOut_) {
            const int from = static_cast<int>(pixels - maskLine);
            runsOut_->addRun(maskRowY, from, from + count, coverage);
            return;
        }
        const int from = static_cast<int>(pixels - maskLine), end = from + count;
        while (maskAt != maskEnd && maskAt->right <= from)
            ++maskAt;
        for (const CoverageMask::Run* r = maskAt; r != maskEnd && r->left < end; ++r) {
            const std::uint32_t covered = coveredByBoth(coverage, r->coverage);
            const int left = std::max(from, r->left), right = std::min(end, r->right);
            if (covered)
                blendUnmasked(maskLine + left, right - left, covered);
        }
    };
    const bool special = mask || runsOut_;
    const auto blendRun = [&](std::uint32_t* pixels, int count, std::uint32_t coverage) {
        if (special)
            blendSpecial(pixels, count, coverage);
        else
            blendUnmasked(pixels, count, coverage);
    };
    const bool evenOdd = rule == Qt::OddEvenFill;
    // In 256ths rounded down, as Qt finds it (so up under a negative winding).
    const auto coverageOf = [evenOdd](std::int32_t sum) -> std::uint32_t {
        const std::uint32_t c = static_cast<std::uint32_t>(std::abs(sum >> 8));
        if (evenOdd) {
            const std::uint32_t folded = c & 511u;
            return folded > 256 ? 512 - folded : std::min(folded, 255u);
        }
        return std::min(c, 255u);
    };

    // The image is detached once here, not by a scanLine() per row.
    // Runs kept are found on one row standing for every row (the clip's left side is nought then).
    thread_local std::vector<std::uint32_t> runsRow;
    if (runsOut_ && runsRow.size() < static_cast<std::size_t>(width))
        runsRow.resize(static_cast<std::size_t>(width));
    uchar* const firstLine = runsOut_ ? reinterpret_cast<uchar*>(runsRow.data()) : image.scanLine(clip.top());
    const qsizetype stride = runsOut_ ? 0 : image.bytesPerLine();
    std::vector<std::uint32_t>& active = s.active;
    active.clear();
    std::size_t next = 0;
    int drawnLeft = width, drawnRight = -1, drawnTop = height, drawnBottom = -1;
    int row = 0;
    while (true) {
        if (active.empty()) {
            if (next == order.size())
                break;
            row = std::max(row, edges_[order[next]].top);
        }
        if (row >= height)
            break;
        while (next < order.size() && edges_[order[next]].top <= row)
            active.push_back(order[next++]);
        int lowWord = std::numeric_limits<int>::max(), highWord = -1;
        // A cell left of the clip adds to the first pixel's (what lies left adds only its winding), one right
        // of it changes no pixel drawn.
        const auto put = [&](std::int64_t x, std::int64_t value) {
            if (x >= width)
                return;
            const int i = static_cast<int>(std::max<std::int64_t>(x, 0));
            cells[i] += static_cast<std::int32_t>(value);
            touched[i >> 6] |= std::uint64_t{1} << (i & 63);
            lowWord = std::min(lowWord, i >> 6);
            highWord = std::max(highWord, i >> 6);
        };
        // Cells [from, end) inside the clip touched.
        const auto markRun = [&](int from, int end) {
            const int firstWord = from >> 6, lastWord = (end - 1) >> 6;
            for (int w = firstWord; w <= lastWord; ++w) {
                std::uint64_t bits = ~std::uint64_t{0};
                if (w == firstWord)
                    bits &= ~std::uint64_t{0} << (from & 63);
                if (w == lastWord)
                    bits &= ~std::uint64_t{0} >> (63 - ((end - 1) & 63));
                touched[w] |= bits;
            }
            lowWord = std::min(lowWord, firstWord);
            highWord = std::max(highWord, lastWord);
        };
        for (std::size_t k = 0; k < active.size();) {
            const Edge& e = edges_[active[k]];
            const float rowTop = static_cast<float>(row - e.rowShift), rowBottom = rowTop + 1;
            const float ya = std::max(e.y0, rowTop), yb = std::min(e.y1, rowBottom);
            const float dy = yb - ya;
            if (dy > 0) {
                // Ends are in 64ths of a pixel, so the row's share of the edge is whole in the fixed point.
                const std::int64_t total = e.dir * static_cast<std::int64_t>(dy * kOne);
                const float xa = e.x0 + (ya - e.y0) * e.dxdy;
                const float xb = e.x0 + (yb - e.y0) * e.dxdy;
                const float d = dy * static_cast<float>(e.dir);
                const float lo = std::min(xa, xb), hi = std::max(xa, xb);
                const std::int64_t loI = floorAt(lo);
                const auto loFloor = static_cast<float>(loI);
                const std::int64_t hiI = ceilAt(hi);
                const std::int64_t at = e.cellShift + loI;
                // Rounded to the nearest (halves away from nought would need a library call).
                const auto fixed = [&floorAt](float v) { return floorAt(v * kOne + 0.5f); };
                if (at + (hiI - loI) < 0) {
                    put(0, total);
                } else if (at >= width) {
                    // changes nothing drawn
                } else if (hiI <= loI + 1) {
                    // Within one pixel: the part right of the edge's middle is covered.
                    const std::int64_t right = fixed(d * (0.5f * (xa + xb) - loFloor));
                    put(at, total - right);
                    put(at + 1, right);
                } else {
                    // Across pixels: a triangle in the first, a trapezoid rising by `inverse` per pixel in
                    // the middle ones, the rest in the last. The next to last takes what rounding left over,
                    // so that the row's cells add up to the edge's share exactly.
                    const float inverse = dy == 1.0f ? e.dydx : 1.0f / (hi - lo);
                    const float loF = lo - loFloor;
                    const float firstF = 0.5f * inverse * (1 - loF) * (1 - loF);
                    const float hiF = hi - static_cast<float>(hiI) + 1;
                    const float lastF = 0.5f * inverse * hiF * hiF;
                    const std::int64_t first = fixed(d * firstF);
                    const std::int64_t last = fixed(d * lastF);
                    if (hiI == loI + 2) {
                        put(at, first);
                        put(at + 1, total - first - last);
                        put(at + 2, last);
                    } else {
                        const std::int64_t second = fixed(d * (inverse * (1.5f - loF) - firstF));
                        const std::int64_t middle = fixed(d * inverse);
                        const std::int64_t count = hiI - loI - 3;
                        put(at, first);
                        put(at + 1, second);
                        const std::int64_t start = at + 2;
                        const std::int64_t leftOfClip = std::clamp<std::int64_t>(-start, 0, count);
                        if (leftOfClip > 0)
                            put(0, leftOfClip * middle);
                        const int from = static_cast<int>(start + leftOfClip);
                        const int end = static_cast<int>(std::min<std::int64_t>(start + count, width));
                        if (from < end) {
                            const auto value = static_cast<std::int32_t>(middle);
                            for (int x = from; x < end; ++x)
                                cells[x] += value;
                            markRun(from, end);
                        }
                        put(at + hiI - loI - 1, total - first - second - count * middle - last);
                        put(at + hiI - loI, last);
                    }
                }
            }
            if (e.bottom <= row + 1) {
                active[k] = active.back();
                active.pop_back();
            } else {
                ++k;
            }
        }
        if (highWord >= 0) {
            // The touched cells in order: the running sum is a pixel's coverage, constant between them.
            auto* line = reinterpret_cast<std::uint32_t*>(firstLine + static_cast<std::ptrdiff_t>(row) * stride) + clip.left();
            if (mask || runsOut_)
                startMaskRow(row + clip.top(), line - clip.left());
            std::int32_t sum = 0;
            std::uint32_t coverage = 0;
            int last = -1;
            int rowLeft = width, rowRight = -1;
            for (int w = lowWord; w <= highWord; ++w) {
                std::uint64_t bits = touched[w];
                touched[w] = 0;
                while (bits) {
                    const int x = (w << 6) + std::countr_zero(bits);
                    bits &= bits - 1;
                    if (coverage && x > last + 1) {
                        const int end = std::min(x, width);
                        if (end > last + 1) {
                            blendRun(line + last + 1, end - last - 1, coverage);
                            rowLeft = std::min(rowLeft, last + 1);
                            rowRight = std::max(rowRight, end - 1);
                        }
                    }
                    sum += cells[x];
                    cells[x] = 0;
                    coverage = coverageOf(sum);
                    if (coverage && x < width) {
                        blendRun(line + x, 1, coverage);
                        rowLeft = std::min(rowLeft, x);
                        rowRight = std::max(rowRight, x);
                    }
                    last = x;
                }
            }
            // Covered on to the clip's right side (the edges closing the shape lie beyond it).
            if (coverage && last + 1 < width) {
                blendRun(line + last + 1, width - last - 1, coverage);
                rowLeft = std::min(rowLeft, last + 1);
                rowRight = width - 1;
            }
            if (rowRight >= 0) {
                drawnLeft = std::min(drawnLeft, rowLeft);
                drawnRight = std::max(drawnRight, rowRight);
                drawnTop = std::min(drawnTop, row);
                drawnBottom = std::max(drawnBottom, row);
            }
        }
        ++row;
    }
    edges_.clear();
    if (drawnRight < 0)
        return {};
    return QRect(QPoint(drawnLeft, drawnTop), QPoint(drawnRight, drawnBottom)).translated(clip.topLeft());
}

CoverageMask CoverageMask::ofPath(const QPainterPath& path, const QTransform& toPixels, const QRect& region)
{
    CoverageMask mask;
    if (region.isEmpty())
        return mask;
    // Filled at the region's corner (whole-pixel moves keep a fill's coverage), its runs kept. Curves are
    // flattened as Qt flattens them, save that pieces within a pixel, which Qt halves on until a quarter of a
    // pixel long, are halved twice less: a quarter of those edges, at points Qt's outline also passes
    // through, and coverage within two levels of its.
    constexpr double kFineCoarser = 4;
    CoverageFill fill(QRect(QPoint(0, 0), region.size()));
    const auto at = [&path](int i) { return path.elementAt(i); };
    fill.addElements(path.elementCount(), at, toPixels * QTransform::fromTranslate(-region.left(), -region.top()), 1,
                     kFineCoarser);
    mask.bounds_ = region;
    mask.rows_.reserve(static_cast<std::size_t>(region.height()) + 1);
    fill.runsOut_ = &mask;
    QImage none;
    fill.fill(none, path.fillRule(), 0xffffffffu, CoverageBlend::source);
    mask.addRun(region.height(), 0, 0, 0);
    if (mask.runs_.empty())
        return {};
    return mask;
}

void CoverageMask::addRun(int y, int left, int right, std::uint32_t coverage)
{
    // Rows are met in order; those without runs are closed on the way.
    while (rows_.size() <= static_cast<std::size_t>(y))
        rows_.push_back(static_cast<std::uint32_t>(runs_.size()));
    if (coverage)
        runs_.push_back({left + bounds_.left(), right + bounds_.left(), coverage});
}

CoverageMask CoverageMask::intersected(const CoverageMask& a, const CoverageMask& b)
{
    CoverageMask mask;
    const QRect bounds = a.bounds_ & b.bounds_;
    if (bounds.isEmpty())
        return mask;
    mask.bounds_ = bounds;
    mask.rows_.reserve(static_cast<std::size_t>(bounds.height()) + 1);
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        mask.rows_.push_back(static_cast<std::uint32_t>(mask.runs_.size()));
        const std::span<const Run> ra = a.row(y), rb = b.row(y);
        std::size_t i = 0, j = 0;
        while (i < ra.size() && j < rb.size()) {
            const int left = std::max(ra[i].left, rb[j].left), right = std::min(ra[i].right, rb[j].right);
            if (left < right) {
                const std::uint32_t covered = coveredByBoth(ra[i].coverage, rb[j].coverage);
                if (covered)
                    mask.runs_.push_back({left, right, covered});
            }
            if (ra[i].right < rb[j].right)
                ++i;
            else
                ++j;
        }
    }
    mask.rows_.push_back(static_cast<std::uint32_t>(mask.runs_.size()));
    return mask;
}

} // namespace vel
