#pragma once

// Copies of one small sprite blended into an image at whole-pixel corners, source-over in order, rounded
// as Qt's raster blend rounds: the pixels of drawing the sprite unscaled at each corner with QPainter,
// without its set-up per call, which costs more than blending a small sprite, and over each row's inked
// span only, 8 or 16 pixels at a time with AVX2 or AVX-512. Pinned to QPainter's blits within a level by
// sprite_blend_test.cpp (SpriteBlend.MatchesQtsBlitsInOrderWithinTheClip).

#include <QPoint>
#include <QRect>

#include <vector>

class QImage;

namespace vel {

// The instructions the blend uses: the widest the processor has, or one named (tests compare them).
enum class SpriteKernel { automatic, plain, avx2, avx512 };
bool spriteKernelSupported(SpriteKernel kernel);

// `image` and `sprite` are ARGB32_Premultiplied (or `image` RGB32); corners and `clip` are pixels of
// `image`, and nothing outside `clip` is written. A kernel the processor lacks falls back to the plain one.
void blendSprites(QImage& image, const QImage& sprite, const std::vector<QPoint>& corners, const QRect& clip,
                  SpriteKernel kernel = SpriteKernel::automatic);

} // namespace vel
