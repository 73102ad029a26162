/*
 * Keeps one byte per tile of an image and marks the tiles that drawing touches, so that a caller
 * can later copy just those pixels between two images. reset comes first, since it sizes the grid
 * against which the other calls clip and index. Two flags run beside the bytes: one says that
 * something is marked, the other that the whole image counts and the bytes no longer matter.
 * Reading checks the flags before the bytes, and copyDrawn takes its pieces from rects.
 */
#include "rendering/canvas/drawn_tiles.h"

#include <QImage>

#include <algorithm>
#include <cstring>

namespace vel {

void DrawnTiles::reset(QSize size)
{
    size_ = QSize(std::max(size.width(), 0), std::max(size.height(), 0));
    // Rounded up, so a partly filled last column still has a tile: a width of 100 gives (100 + 15)
    // / 16 = 7 columns, the last holding 4 pixels.
    columns_ = (size_.width() + kTileWidth - 1) / kTileWidth;
    rows_ = (size_.height() + kTileHeight - 1) / kTileHeight;
    tiles_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), 0);
    any_ = false;
    all_ = false;
}

void DrawnTiles::add(const QRect& pixels)
{
    if (all_)
        return;
    // Clipping first keeps the tile indices below inside the grid.
    const QRect r = pixels & QRect(QPoint(0, 0), size_);
    if (r.isEmpty())
        return;
    any_ = true;
    const int left = r.left() / kTileWidth, right = r.right() / kTileWidth;
    const int top = r.top() / kTileHeight, bottom = r.bottom() / kTileHeight;
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t* row = tiles_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
        std::fill(row + left, row + right + 1, std::uint8_t{1});
    }
}

void DrawnTiles::addEach(const std::vector<QPoint>& corners, QPoint offset, QSize size, int margin, const QRect& clip)
{
    if (all_ || corners.empty())
        return;
    const QRect bounds = clip & QRect(QPoint(0, 0), size_);
    if (bounds.isEmpty())
        return;
    const int w = size.width() + 2 * margin, h = size.height() + 2 * margin;
    for (const QPoint& corner : corners) {
        const int left = std::max(corner.x() + offset.x() - margin, bounds.left());
        const int top = std::max(corner.y() + offset.y() - margin, bounds.top());
        // Inclusive like QRect's right, hence the - 1: corner 10, width 8 and margin 2 cover
        // pixels 8 to 19, which mark tile columns 0 and 1.
        const int right = std::min(corner.x() + offset.x() - margin + w - 1, bounds.right());
        const int bottom = std::min(corner.y() + offset.y() - margin + h - 1, bounds.bottom());
        if (left > right || top > bottom)
            continue;
        any_ = true;
        const int c0 = left / kTileWidth, c1 = right / kTileWidth;
        for (int y = top / kTileHeight; y <= bottom / kTileHeight; ++y) {
            std::uint8_t* row = tiles_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
            for (int x = c0; x <= c1; ++x)
                row[x] = 1;
        }
    }
}

// An image without pixels stays empty even here. The tile bytes are left as they were, so readers
// must look at all_ first.
void DrawnTiles::addAll()
{
    any_ = !size_.isEmpty();
    all_ = any_;
}

std::vector<QRect> DrawnTiles::rects() const
{
    std::vector<QRect> out;
    if (!any_)
        return out;
    const QRect image(QPoint(0, 0), size_);
    if (all_) {
        out.push_back(image);
        return out;
    }
    for (int y = 0; y < rows_; ++y) {
        const std::uint8_t* row = tiles_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_);
        for (int x = 0; x < columns_;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < columns_ && row[end])
                ++end;
            // The last tiles may reach past the image: at a width of 100, columns 5 and 6 span
            // pixels 80 to 111 and are cut to 80 to 99.
            out.push_back(QRect(x * kTileWidth, y * kTileHeight, (end - x) * kTileWidth, kTileHeight) & image);
            x = end;
        }
    }
    return out;
}

void DrawnTiles::copyDrawn(const QImage& from, QImage& to) const
{
    if (!any_ || from.size() != size_ || to.size() != size_ || from.format() != to.format())
        return;
    const qsizetype fromStride = from.bytesPerLine();
    const qsizetype toStride = to.bytesPerLine();
    uchar* toBits = to.bits();
    const uchar* fromBits = from.constBits();
    // Row pieces cost more per byte than one copy: past three quarters drawn, everything is copied.
    const auto drawnTiles = static_cast<std::size_t>(std::count(tiles_.begin(), tiles_.end(), std::uint8_t{1}));
    // Of 100 tiles, 76 drawn copy everything and 75 do not. Pixels that are not whole bytes cannot
    // be addressed piecewise, so they go this way too.
    if (all_ || from.depth() % 8 != 0 || drawnTiles * 4 > tiles_.size() * 3) {
        if (fromStride == toStride) {
            std::memcpy(toBits, fromBits, static_cast<std::size_t>(from.sizeInBytes()));
        } else {
            // The shorter stride keeps both the read and the write within their rows.
            const std::size_t line = static_cast<std::size_t>(std::min(fromStride, toStride));
            for (int y = 0; y < size_.height(); ++y)
                std::memcpy(toBits + y * toStride, fromBits + y * fromStride, line);
        }
        return;
    }
    const int depth = from.depth() / 8;
    for (const QRect& r : rects()) {
        const std::size_t bytes = static_cast<std::size_t>(r.width()) * static_cast<std::size_t>(depth);
        for (int y = r.top(); y <= r.bottom(); ++y)
            std::memcpy(toBits + y * toStride + r.left() * depth, fromBits + y * fromStride + r.left() * depth, bytes);
    }
}

} // namespace vel
