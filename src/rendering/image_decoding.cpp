#include "rendering/image_decoding.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstdint>

namespace vel {

QImage decodeRasterImage(const QByteArray& bytes)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader would take SVG text through its vector plugin; a raster glyph or image never holds one.
    const QByteArray format = reader.format().toLower();
    if (format == "svg" || format == "svgz")
        throw ImageDecodeError("Unsupported image format");
    QImage image = reader.read();
    if (image.isNull())
        throw ImageDecodeError(reader.errorString().toStdString());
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
