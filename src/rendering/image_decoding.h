#pragma once

// Pure image steps shared by the decode caches; they may run on a worker thread.

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace vel {

class ImageDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most a decode may make of an image: its longest edge and its pixel count.
struct DecodeLimits {
    int maxEdge = std::numeric_limits<int>::max();
    std::int64_t maxPixels = std::numeric_limits<std::int64_t>::max();
};

// The size an image of the given size is decoded to within the limits: the same aspect ratio, shrunk
// until both limits hold (never below one pixel a side), never grown.
QSize scaledDecodeSize(QSize source, const DecodeLimits& limits);

// Decodes the first frame of an encoded raster image (any format of the installed image plugins except
// SVG, which is not a raster), shrunk to the limits while it is read, so the full size of a larger image
// is never held. The reader's allocation limit stays in force, so an image that claims a huge size fails
// instead of exhausting memory. Throws ImageDecodeError with the reader's message.
QImage decodeRasterImage(const QByteArray& bytes, const DecodeLimits& limits = {});

// The smallest pixel rectangle holding every pixel with non-zero alpha; none when no pixel has any.
std::optional<QRect> opaqueBounds(const QImage& image);

// The image cut to its opaque bounds; the same image (shared data) when nothing can be cut or when no
// pixel has any alpha.
QImage trimTransparentPadding(const QImage& image);

} // namespace vel
