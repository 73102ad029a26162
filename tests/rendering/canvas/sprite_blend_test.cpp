// Sprites blended into an image: the pixels of Qt drawing the sprite unscaled at each corner in order,
// with each set of instructions the processor has, for rows of every length around the vector widths and
// clips that cut rows on either side, and nothing written outside the clip.

#include "rendering/canvas/sprite_blend.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vel {
namespace {

// A disc of varied colours and alphas (some zero inside), transparent round it.
QImage discSprite(int width, int height)
{
    QImage sprite(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = (x + 0.5 - width / 2.0) / (width / 2.0);
            const double dy = (y + 0.5 - height / 2.0) / (height / 2.0);
            // The test is on pixel centres, so a sprite one pixel wide has dx 0 and keeps its
            // whole column. Inside the disc the alpha varies with position: at (11, 11) of a 22 by
            // 22 sprite it is 1001 % 256 = 233.
            const int a = dx * dx + dy * dy > 1 ? 0 : (x * 37 + y * 53 + 11) % 256;
            // The format is premultiplied and setPixel stores the value as given, so no channel
            // may exceed the alpha. With a = 233 at (11, 11) this gives red 233, green 233 and
            // blue 77.
            sprite.setPixel(x, y, qRgba(a * (x % 3) / 2, a * (y % 2), a / 3, a));
        }
    }
    return sprite;
}

QImage background(QImage::Format format)
{
    // The gradient stays within a byte (red 200 down to 74, green 90 to 129, blue 40 to 103) and
    // changes with each step in x or y, so a pixel shifted by one is told apart.
    QImage image(64, 40, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(200 - 2 * x, 90 + y, 40 + x, 255));
    return image;
}

TEST(SpriteBlend, MatchesQtsBlitsInOrderWithinTheClip)
{
    const struct {
        const char* name;
        QSize sprite;
        // Given as x, y, width, height: {13, 7, 29, 21} keeps columns 13 to 41, so a 22 wide
        // sprite at x = 6 loses its left part and one at x = 21 its last column.
        QRect clip;
        QImage::Format format;
    } cases[] = {
        {"one pixel wide", {1, 5}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"shorter than a vector", {7, 7}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"one vector", {8, 9}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"a vector and one", {9, 9}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"one wide vector", {16, 16}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"a wide vector and one", {17, 11}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"node target size", {22, 22}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"wide rows", {35, 13}, {0, 0, 64, 40}, QImage::Format_ARGB32_Premultiplied},
        {"clip cuts rows on both sides", {22, 22}, {13, 7, 29, 21}, QImage::Format_ARGB32_Premultiplied},
        {"clip one column wide", {17, 17}, {20, 0, 1, 40}, QImage::Format_ARGB32_Premultiplied},
        {"opaque target", {22, 22}, {5, 3, 50, 30}, QImage::Format_RGB32},
    };
    // Overlapping, off every edge, and one wholly outside.
    const std::vector<QPoint> corners{{-5, -4}, {3, 2}, {6, 5}, {20, 10}, {21, 11}, {50, 30}, {58, 35}, {30, -8}, {100, 100}, {-40, 10}};
    for (const auto& [kernel, kernelName] : {std::pair{SpriteKernel::plain, "plain"}, std::pair{SpriteKernel::avx2, "avx2"},
                                             std::pair{SpriteKernel::avx512, "avx512"}}) {
        // A kernel the processor lacks is passed over, not failed, so what a run covers depends on
        // the machine.
        if (!spriteKernelSupported(kernel))
            continue;
        SCOPED_TRACE(kernelName);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const QImage sprite = discSprite(c.sprite.width(), c.sprite.height());
            QImage blended = background(c.format);
            blendSprites(blended, sprite, corners, c.clip, kernel);
            QImage expected = background(c.format);
            {
                // The scope ends the painter before the pixels of its image are read below.
                QPainter p(&expected);
                p.setClipRect(c.clip);
                for (const QPoint& at : corners)
                    p.drawImage(at, sprite);
            }
            const QImage untouched = background(c.format);
            int worst = 0;
            int outside = 0;
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    const QRgb a = blended.pixel(x, y), b = expected.pixel(x, y);
                    // The largest difference in one channel over the whole image, inside the clip
                    // and out.
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                    // Outside the clip the pixel must equal the fresh background exactly; the
                    // tolerance of one allowed for blending would let a small stray write through.
                    outside += !c.clip.contains(x, y) && a != untouched.pixel(x, y);
                }
            }
            EXPECT_LE(worst, 1);
            EXPECT_EQ(outside, 0);
        }
    }
}

} // namespace
} // namespace vel
