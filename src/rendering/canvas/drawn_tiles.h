#pragma once

// The pixels of an image that drawing may have changed, kept as a grid of small tiles: what a kept frame
// must put back before the next one. Adding is cheap (a sprite marks a few tiles); reading gives whole
// runs of tiles, so that they are put back a row segment at a time.

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

class QImage;

namespace vel {

class DrawnTiles {
public:
    static constexpr int kTileWidth = 16;
    static constexpr int kTileHeight = 16;

    // Nothing drawn on an image of this size.
    void reset(QSize size);
    // The pixels (clipped to the image) count as drawn.
    void add(const QRect& pixels);
    // A rectangle of `size` at each corner moved by `offset`, grown by `margin`, clipped to `clip`.
    void addEach(const std::vector<QPoint>& corners, QPoint offset, QSize size, int margin, const QRect& clip);
    void addAll();
    bool isEmpty() const { return !any_; }
    bool isAll() const { return all_; }
    QSize size() const { return size_; }

    // The drawn tiles as rectangles clipped to the image: each run of drawn tiles in a row of tiles, or
    // the whole image once everything counts as drawn.
    std::vector<QRect> rects() const;

    // Copies the drawn pixels of `from` into `to`, both of this size and one format (all of them in one go
    // when most are drawn).
    void copyDrawn(const QImage& from, QImage& to) const;

private:
    QSize size_;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::uint8_t> tiles_;
    bool any_ = false;
    bool all_ = false;
};

} // namespace vel
