/*
 * Blurs an image by running one normalised Gaussian kernel first along the rows and then along the
 * columns. Both passes work on premultiplied ARGB, so transparent pixels do not bleed their colour
 * into the result. The second pass reads the first one's output, and each needs a separate target
 * image.
 */
#include "strale_ui/gaussian_blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vel {
namespace {

// Needs sigma above 0. The kernel reaches three sigmas to each side and at least one pixel: a
// sigma of 2 gives a radius of 6 and 13 weights.
std::vector<float> kernel(double sigma)
{
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> weights(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(i * i) / (2.0 * sigma * sigma));
        weights[static_cast<std::size_t>(i + radius)] = static_cast<float>(w);
        sum += w;
    }
    // The weights must sum to 1, or a flat area would change in brightness.
    for (float& w : weights)
        w = static_cast<float>(w / sum);
    return weights;
}

// One pass along rows (or columns) of premultiplied pixels, edges extended.
void blurPass(const QImage& in, QImage& out, const std::vector<float>& weights, bool horizontal)
{
    const int w = in.width(), h = in.height();
    const int radius = static_cast<int>(weights.size() / 2);
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    // Copying each row or column here lets the same inner loop serve both directions.
    std::vector<float> line(static_cast<std::size_t>(length) * 4);
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const QRgb p = horizontal ? reinterpret_cast<const QRgb*>(in.constScanLine(l))[i]
                                      : reinterpret_cast<const QRgb*>(in.constScanLine(i))[l];
            float* c = &line[static_cast<std::size_t>(i) * 4];
            c[0] = static_cast<float>(qAlpha(p));
            c[1] = static_cast<float>(qRed(p));
            c[2] = static_cast<float>(qGreen(p));
            c[3] = static_cast<float>(qBlue(p));
        }
        for (int i = 0; i < length; ++i) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int k = -radius; k <= radius; ++k) {
                // Samples past an end repeat the edge pixel: i = 1 with k = -3 reads pixel 0.
                const int j = std::clamp(i + k, 0, length - 1);
                const float wgt = weights[static_cast<std::size_t>(k + radius)];
                const float* c = &line[static_cast<std::size_t>(j) * 4];
                a += wgt * c[0];
                r += wgt * c[1];
                g += wgt * c[2];
                b += wgt * c[3];
            }
            const auto byte = [](float v) { return std::clamp(static_cast<int>(v + 0.5f), 0, 255); };
            const int alpha = byte(a);
            // Premultiplied colour may not exceed its alpha, so rounding is held to that limit.
            const QRgb p = qRgba(std::min(byte(r), alpha), std::min(byte(g), alpha), std::min(byte(b), alpha), alpha);
            if (horizontal)
                reinterpret_cast<QRgb*>(out.scanLine(l))[i] = p;
            else
                reinterpret_cast<QRgb*>(out.scanLine(i))[l] = p;
        }
    }
}

} // namespace

QImage gaussianBlur(const QImage& image, double sigma)
{
    QImage in = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Written as a negation so that a NaN sigma also returns here, before kernel uses it.
    if (!(sigma > 0.0) || in.isNull())
        return in;
    const std::vector<float> weights = kernel(sigma);
    QImage mid(in.size(), QImage::Format_ARGB32_Premultiplied);
    // Two passes cost 2 × 13 samples per pixel at a sigma of 2, where a square kernel would take
    // 169.
    blurPass(in, mid, weights, true);
    QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
    blurPass(mid, out, weights, false);
    return out;
}

} // namespace vel
