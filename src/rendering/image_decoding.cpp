#include "rendering/image_decoding.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vel {

QSize scaledDecodeSize(QSize source, const DecodeLimits& limits)
{
    if (source.isEmpty())
        return source;
    const double w = source.width();
    const double h = source.height();
    double factor = std::min(1.0, double(limits.maxEdge) / std::max(w, h));
    factor = std::min(factor, std::sqrt(double(limits.maxPixels) / (w * h)));
    if (factor >= 1.0)
        return source;
    // The hair added keeps 5700 × (4096 / 5700) at 4096; the edge is clamped and the count checked below.
    const auto side = [&](double length) {
        return std::clamp(int(std::floor(length * factor + 1e-6)), 1, std::max(1, limits.maxEdge));
    };
    QSize scaled(side(w), side(h));
    // Rounding may leave a few pixels over the count; one pixel off the longer side at a time settles it.
    while (std::int64_t(scaled.width()) * scaled.height() > limits.maxPixels && scaled.width() * scaled.height() > 1) {
        if (scaled.width() >= scaled.height())
            scaled.rwidth() = std::max(1, scaled.width() - 1);
        else
            scaled.rheight() = std::max(1, scaled.height() - 1);
    }
    return scaled;
}

QImage decodeRasterImage(const QByteArray& bytes, const DecodeLimits& limits)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader would take SVG text through its vector plugin; a raster glyph or image never holds one.
    const QByteArray format = reader.format().toLower();
    if (format == "svg" || format == "svgz")
        throw ImageDecodeError("Unsupported image format");
    // The size is read from the header; the readers of the common formats then decode straight to the
    // smaller size.
    const QSize source = reader.size();
    const QSize scaled = scaledDecodeSize(source, limits);
    if (source.isValid() && scaled != source)
        reader.setScaledSize(scaled);
    QImage image = reader.read();
    if (image.isNull())
        throw ImageDecodeError(reader.errorString().toStdString());
    // A reader that could not tell the size, or did not shrink, is shrunk after the read.
    if (const QSize fits = scaledDecodeSize(image.size(), limits); fits != image.size())
        image = image.scaled(fits, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Drawn often and scanned for alpha: keep it in the painter's native format.
    const QImage::Format wanted = image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted)
        image.convertTo(wanted);
    return image;
}

std::optional<QRect> opaqueBounds(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    const int width = image.width();
    const int height = image.height();
    if (!image.hasAlphaChannel())
        return QRect(0, 0, width, height);
    QImage scan = image;
    if (scan.format() != QImage::Format_ARGB32_Premultiplied && scan.format() != QImage::Format_ARGB32)
        scan = scan.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int left = width, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(scan.constScanLine(y));
        int first = -1;
        for (int x = 0; x < width; ++x) {
            if (row[x] >> 24) {
                first = x;
                break;
            }
        }
        if (first < 0)
            continue;
        int last = first;
        for (int x = width - 1; x > first; --x) {
            if (row[x] >> 24) {
                last = x;
                break;
            }
        }
        if (top < 0)
            top = y;
        bottom = y;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (top < 0)
        return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage trimTransparentPadding(const QImage& image)
{
    const std::optional<QRect> bounds = opaqueBounds(image);
    if (!bounds || *bounds == image.rect())
        return image;
    return image.copy(*bounds);
}

} // namespace vel
