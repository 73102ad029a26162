#pragma once

// Bands written straight into premultiplied pixels: the pixels between two distances from a line segment, from
// a run of circular arcs or from a rounded rectangle's outline, anti-aliased by each pixel centre's distance
// to the band's edges, blended source-over. A selection ring so drawn needs neither the layer QPainter takes
// for its two round strokes nor a fill of its outline (which may cross itself, as round a tight arc). Each
// thread keeps the shades its last fill of each kind wrote, so that the same bands over the same clip (a
// repaint of an unchanged selection) are blended again without a distance. Pinned to shading each pixel on its
// own by band_raster_test.cpp (BandRaster.StraightBandsMatchShadingEachPixel); overlays/ring_bands_test.cpp
// bounds how far edges stray from QPainter filling the outlines
// (RingBands.BandsInThePixelsMatchTheirFilledOutlines).

#include "core/point.h"

#include <QImage>
#include <QRect>
#include <QRectF>

#include <array>
#include <cstdint>
#include <vector>

namespace vel {

struct StraightBand {
    Point a;
    Point b;
    double inner = 0;
    double outer = 0;
};

// The bands in order (ends and distances in the image's pixels); only pixels inside clip change. `colour`
// is premultiplied ARGB. What separate fills of each band in turn would cover. Bands of rows are blended on
// up to `threads` threads, the calling one among them, with the same pixels as on one.
void blendStraightBands(QImage& image, const QRect& clip, const std::vector<StraightBand>& bands, std::uint32_t colour,
                        int threads = 1);

// The arc about c of radius r from angle a0 through sweep (radians, clockwise on screen when positive, at
// most a whole turn).
struct BandArc {
    Point c;
    double r = 0;
    double a0 = 0;
    double sweep = 0;
};

// The band around one or two arcs; a pixel's distance is to the nearer arc. What round strokes at the outer
// width leave once round strokes at the inner width are cleared, whatever the arcs' shape.
struct CurvedBand {
    std::array<BandArc, 2> arcs;
    int count = 1;
    double inner = 0;
    double outer = 0;
};

// The box holding every pixel the band may colour.
QRectF curvedBandBounds(const CurvedBand& band);

// As blendStraightBands, for bands around arcs.
void blendCurvedBands(QImage& image, const QRect& clip, const std::vector<CurvedBand>& bands, std::uint32_t colour,
                      int threads = 1);

// The band between two signed distances (negative inside) from the outline of a rectangle with round
// corners of one radius, turned about its centre by the angle whose cosine and sine are given: what a
// stroke of the outline covers, from -width / 2 to width / 2.
struct RoundedRectBand {
    Point centre;
    double halfWidth = 0;
    double halfHeight = 0;
    double radius = 0;
    double cos = 1;
    double sin = 0;
    double inner = 0;
    double outer = 0;
};

// The box holding every pixel the band may colour.
QRectF roundedRectBandBounds(const RoundedRectBand& band);

// As blendStraightBands, for bands along rounded rectangles.
void blendRoundedRectBands(QImage& image, const QRect& clip, const std::vector<RoundedRectBand>& bands,
                           std::uint32_t colour, int threads = 1);

} // namespace vel
