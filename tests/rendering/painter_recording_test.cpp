/*
 * Checks that an SVG recorded through a QPainter and played back on a canvas looks like the SVG
 * rendered directly. One template covering varied drawing features is recorded at 64 by 48, then
 * played onto white images at different scales, from another thread and under a clip. The results
 * are compared pixel by pixel, with a small tolerance against the direct rendering and none
 * between two playbacks.
 */
#include "rendering/canvas/qpainter_canvas.h"
#include "rendering/painter_recording.h"
#include "pixel_support.h"

#include <QBuffer>
#include <QSvgRenderer>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace vel;
using vel::testing::maxImageDistance;
using vel::testing::whiteImage;

namespace {

// What glyph SVGs use: a gradient, strokes with joins and dashes, group opacity, transforms, an even-odd
// fill, a polyline and an embedded raster.
const char* const kSvgTemplate = R"(<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 64 48'>
  <defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>
    <stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/></linearGradient></defs>
  <rect x='4' y='4' width='30' height='20' rx='4' fill='url(#g)'/>
  <path d='M40 6 L60 6 L50 26 Z' fill='none' stroke='#208020' stroke-width='3' stroke-linejoin='round'/>
  <g opacity='0.5' transform='rotate(15 32 36)'><circle cx='32' cy='36' r='9' fill='#000'/></g>
  <path fill-rule='evenodd' fill='#aa6600' d='M4 30 h20 v14 h-20 z M9 34 h10 v6 h-10 z'/>
  <polyline points='40,44 48,32 56,44' fill='none' stroke='#000' stroke-width='2' stroke-dasharray='3 2'/>
  <image x='50' y='30' width='12' height='12' xlink:href='data:image/png;base64,%1'/>
</svg>)";

// Builds a 2 by 2 PNG in memory and puts it into the template's %1 as base64. One of its pixels is
// fully transparent, so the embedded raster carries alpha too.
QByteArray svgBytes()
{
    QImage checker(2, 2, QImage::Format_ARGB32);
    checker.setPixel(0, 0, qRgb(255, 0, 0));
    checker.setPixel(1, 0, qRgb(0, 255, 0));
    checker.setPixel(0, 1, qRgb(0, 0, 255));
    checker.setPixel(1, 1, qRgba(0, 0, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    checker.save(&buffer, "PNG");
    return QString::fromUtf8(kSvgTemplate).arg(QString::fromLatin1(png.toBase64())).toUtf8();
}

// The renderer is gone once this returns, so the picture has to play back without it.
PicturePtr recordSvg()
{
    QSvgRenderer renderer(svgBytes());
    EXPECT_TRUE(renderer.isValid());
    return recordPainting(QSize(64, 48), [&](QPainter& p) { renderer.render(&p, QRectF(0, 0, 64, 48)); });
}

// The image grows with the scale while the picture keeps its recorded 64 by 48 units: at 2.5 it
// fills 160 by 120 pixels.
QImage played(const Picture& picture, double scale)
{
    QImage image = whiteImage(qRound(64 * scale), qRound(48 * scale));
    QPainterCanvas canvas(image);
    canvas.scale(scale, scale);
    canvas.drawPicture(picture);
    return image;
}

} // namespace

TEST(PainterRecording, PlaybackMatchesDrawingTheSvgDirectly)
{
    const PicturePtr picture = recordSvg();
    ASSERT_FALSE(picture->empty());
    // The template has no text elements, so no glyph runs are expected.
    EXPECT_FALSE(picture->hasGlyphRuns());
    for (double scale : {1.0, 2.5}) {
        SCOPED_TRACE(scale);
        QImage direct = whiteImage(qRound(64 * scale), qRound(48 * scale));
        {
            QSvgRenderer renderer(svgBytes());
            // The inner scope ends this painter before the image is compared.
            QPainter p(&direct);
            p.scale(scale, scale);
            renderer.render(&p, QRectF(0, 0, 64, 48));
        }
        // The gradient included, which comes back as an image of the brush under a vector clip.
        EXPECT_LE(maxImageDistance(direct, played(*picture, scale)), 2);
    }
}

TEST(PainterRecording, AThreadsCloneDrawsTheSameAndTheCanvasClipHolds)
{
    const PicturePtr picture = recordSvg();
    const QImage here = played(*picture, 1);
    const PicturePtr clone = picture->cloneForThread();
    // The clone is made before the task starts and held by the lambda's own pointer; result()
    // waits for the task to finish.
    const QImage there = QtConcurrent::run([clone]() { return played(*clone, 1); }).result();
    EXPECT_EQ(maxImageDistance(here, there), 0);

    QImage clipped = whiteImage(64, 48);
    {
        QPainterCanvas canvas(clipped);
        canvas.clipRect(Rect(0, 0, 32, 48), false);
        canvas.drawPicture(*picture);
    }
    EXPECT_EQ(clipped.pixel(50, 6), qRgb(255, 255, 255)); // the triangle's stroke lies outside the clip
    // The middle of the gradient rectangle, left of the clip edge at 32, must look as it does
    // without the clip.
    EXPECT_EQ(clipped.pixel(19, 14), here.pixel(19, 14));
}
