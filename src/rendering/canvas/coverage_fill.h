#pragma once

// Our own anti-aliased fill, for speed where the canvas may write the pixels itself: wide strokes (outlined
// by stroke_outline.h where it can, with no path in between) and fills under anti-aliased clip paths, whose
// coverage is made once, as a CoverageMask, whereas QPainter rasterises a clip path each time it is set.
// Outlines are filled straight into premultiplied pixels with exact-area anti-aliasing: each pixel's
// coverage is the share of its area inside the outline (the winding number's magnitude clamped to one, or
// folded for odd-even), as Qt's anti-aliased rasteriser finds it, and solid colour is blended the way Qt
// blends it, so interiors come out the same and edges within a level or two. Edges are kept per row as they
// are met (no sort of cells): a row's coverage is summed in a row-wide scratch line of which only the
// touched cells are visited. Curves are flattened here. Scratch memory is per thread.
// Pinned to QPainter by coverage_fill_test.cpp (CoverageFill.FillsAsQtFillsWithinALevelOrTwoAtEdges, and
// FillsUnderClipPathsAsQtDoes under masks); coverage_fill_plain_test.cpp holds the fast loops to a plain
// fill, to the bit (CoverageFill.FillsTheSamePixelsAsThePlainFill).

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <span>
#include <vector>

namespace vel {

// The coverage of an anti-aliased clip in an image's pixels, as Qt keeps a clip path: per row, runs of
// pixels covered alike, left to right. What is filled under it is covered by the product of the two
// coverages, rounded as Qt rounds it.
class CoverageMask {
public:
    struct Run {
        int left, right; // pixels [left, right)
        std::uint32_t coverage; // 1 to 255
    };

    // The outline's coverage over `region` (the image's pixels), filled by the outline's rule.
    static CoverageMask ofPath(const QPainterPath& path, const QTransform& toPixels, const QRect& region);
    // Covered by both: each pixel by the product of the two.
    static CoverageMask intersected(const CoverageMask& a, const CoverageMask& b);

    // The rows and columns the runs may lie in.
    const QRect& bounds() const { return bounds_; }
    bool isEmpty() const { return runs_.empty(); }
    // The runs of row y (none outside the bounds).
    std::span<const Run> row(int y) const
    {
        if (y < bounds_.top() || y > bounds_.bottom())
            return {};
        const auto r = static_cast<std::size_t>(y - bounds_.top());
        return std::span<const Run>(runs_).subspan(rows_[r], rows_[r + 1] - rows_[r]);
    }

private:
    friend class CoverageFill;
    // A run of row y (counted from the bounds' top; columns from their left), rows in order, runs left to
    // right in a row.
    void addRun(int y, int left, int right, std::uint32_t coverage);

    QRect bounds_;
    std::vector<Run> runs_;
    std::vector<std::uint32_t> rows_; // per row of the bounds, where its runs start; one more at the end
};

enum class CoverageBlend {
    sourceOver, // the colour over the pixels
    source,     // the pixels replaced by the colour where covered (a clear is a transparent colour)
};

class CoverageFill {
public:
    // Only pixels inside `clip` (the image's pixels) will be written.
    explicit CoverageFill(const QRect& clip);
    ~CoverageFill();
    CoverageFill(const CoverageFill&) = delete;
    CoverageFill& operator=(const CoverageFill&) = delete;

    // The path's subpaths, each closed, mapped by `toPixels` (no perspective). Curves are flattened as Qt
    // flattens those of a path in drawing units: the path's units when it is drawn magnified are given.
    void addPath(const QPainterPath& path, const QTransform& toPixels, double unitsPerDrawingUnit = 1);
    // Elements laid out as a path's are, added as addPath adds that path: the same edges.
    void addPath(std::span<const QPainterPath::Element> elements, const QTransform& toPixels,
                 double unitsPerDrawingUnit = 1);
    // One edge in the image's pixels.
    void addLine(double x0, double y0, double x1, double y1);

    // Fills what was added with the unpremultiplied colour at the opacity and returns the pixels that may
    // have changed (empty when none). Under a mask (in the image's pixels) each pixel's coverage is
    // multiplied by the mask's.
    QRect fill(QImage& image, Qt::FillRule rule, std::uint32_t argb, CoverageBlend blend, double opacity = 1.0,
               const CoverageMask* mask = nullptr);

private:
    friend class CoverageMask;

    struct Edge {
        std::int64_t anchorX, anchorY; // the whole pixel the edge starts in
        float x0, y0, x1, y1;          // from the anchor, y0 < y1
        float dxdy;
        float dydx; // |dy/dx|, 0 for a vertical edge
        int dir;    // +1 downwards, -1 upwards
        int top, bottom; // rows [top, bottom) of the clip
        int cellShift;   // the anchor's column from the clip's left
        int rowShift;    // the anchor's row from the clip's top
    };

    // `fineFlatness`: how many times Qt's tolerance a curve within a pixel (in drawing units) may stray from
    // its edges; 1 flattens as Qt does.
    template <class ElementAt>
    void addElements(int count, ElementAt at, const QTransform& toPixels, double unitsPerDrawingUnit,
                     double fineFlatness = 1);

    // Edge lists of finished fills, kept by each thread for the next.
    static std::vector<std::vector<Edge>>& edgePool();

    QRect clip_;
    double left_, top_, right_, bottom_;
    CoverageMask* runsOut_ = nullptr; // filling keeps the coverage here as runs, drawing nothing
    std::vector<Edge> edges_;
    bool broken_ = false; // a point that is not a number: nothing is drawn
};

} // namespace vel
