#pragma once

// Straight bands written straight into premultiplied pixels: the pixels between two distances from a
// line segment, anti-aliased by each pixel centre's distance to the band's edges, blended source-over.

#include "utils/point.h"

#include <QImage>
#include <QRect>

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
// is premultiplied ARGB. What separate fills of each band in turn would cover.
void blendStraightBands(QImage& image, const QRect& clip, const std::vector<StraightBand>& bands, std::uint32_t colour);

} // namespace vel
