#pragma once

// The exact Euclidean distance transform of a glyph mask (lower envelope of parabolas, rows then
// columns) and the halo band drawn from it. Pure: runs on a worker thread.

#include <QImage>

#include <cstdint>
#include <limits>
#include <vector>

namespace vel {

class GlyphDistanceField {
public:
    // mask: one byte per pixel, row-major, non-zero inside the glyph. Every distance is +infinity when
    // no pixel is inside.
    static GlyphDistanceField fromAlpha(int width, int height, const std::uint8_t* mask);
    // coverage: one byte per pixel, row-major, 0 to 255 as an anti-aliased fill left it. Each distance is
    // to the fill's edge rather than to a pixel's centre: the edge is placed within each covered pixel
    // along the coverage's slope, as far from the centre as its coverage says, and the nearest of those
    // around the nearest covered pixel is taken; a covered pixel holds 0.5 − its coverage. Within about
    // half a pixel of the true distance at sharp corners and a few tenths elsewhere: enough for bands a
    // pixel or more wide. Pixels more than `reach` from any covered pixel hold the distance between centres.
    // Meant for small fields.
    static GlyphDistanceField fromCoverage(int width, int height, const std::uint8_t* coverage,
                                           double reach = std::numeric_limits<double>::infinity());
    // The same into this field, reusing its storage: for many small fields made one after another.
    void assignFromCoverage(int width, int height, const std::uint8_t* coverage,
                            double reach = std::numeric_limits<double>::infinity());

    int width() const { return width_; }
    int height() const { return height_; }
    // Distance in pixels from each pixel to the nearest mask pixel (0 inside), row-major.
    const std::vector<float>& distances() const { return distances_; }
    float at(int x, int y) const { return distances_[static_cast<std::size_t>(y) * width_ + x]; }

    // White pixels, fully opaque from inner + 0.5 to outer − 0.5 pixels away from the mask with a
    // one-pixel smoothstep at each edge; transparent elsewhere. Premultiplied ARGB, width × height.
    QImage buildBand(double inner, double outer) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<float> distances_;
};

} // namespace vel
