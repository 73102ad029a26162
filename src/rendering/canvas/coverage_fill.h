#pragma once

// Outlines filled straight into premultiplied pixels with exact-area anti-aliasing: each pixel's coverage
// is the share of its area inside the outline (the winding number's magnitude clamped to one, or folded for
// odd-even), as Qt's anti-aliased rasteriser finds it, and solid colour is blended the way Qt blends it, so
// interiors come out the same and edges within a level or two. Edges are kept per row as they are met
// (no sort of cells): a row's coverage is summed in a row-wide scratch line of which only the touched
// cells are visited. Curves are flattened here. Scratch memory is per thread.

#include <QImage>
#include <QPainterPath>
#include <QRect>
#include <QTransform>

#include <cstdint>
#include <span>
#include <vector>

namespace vel {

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
    // have changed (empty when none).
    QRect fill(QImage& image, Qt::FillRule rule, std::uint32_t argb, CoverageBlend blend, double opacity = 1.0);

private:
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

    template <class ElementAt>
    void addElements(int count, ElementAt at, const QTransform& toPixels, double unitsPerDrawingUnit);

    // Edge lists of finished fills, kept by each thread for the next.
    static std::vector<std::vector<Edge>>& edgePool();

    QRect clip_;
    double left_, top_, right_, bottom_;
    std::vector<Edge> edges_;
    bool broken_ = false; // a point that is not a number: nothing is drawn
};

} // namespace vel
