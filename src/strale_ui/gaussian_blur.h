#pragma once

// A separable Gaussian blur of an image: modal panes blur what lies behind them with it.

#include <QImage>

namespace vel {

// The image blurred with a Gaussian of the sigma (pixels) in both directions, as premultiplied ARGB; the
// edges are extended. A sigma not above 0 gives the image unchanged.
QImage gaussianBlur(const QImage& image, double sigma);

} // namespace vel
