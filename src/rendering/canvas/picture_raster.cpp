#include "rendering/canvas/picture_raster.h"

#include "rendering/canvas/qpainter_canvas.h"

#include <cstring>

namespace vel {

namespace {

// 16384 px on a side is far beyond any tile or export the renderer asks for.
bool plausibleSize(QSize size)
{
    return size.width() > 0 && size.height() > 0 && size.width() <= 16384 && size.height() <= 16384;
}

} // namespace

QImage rasterizePictureNow(const Picture& picture, QSize pixelSize)
{
    if (!plausibleSize(pixelSize))
        return QImage();
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    std::memset(image.bits(), 0, static_cast<std::size_t>(image.sizeInBytes()));
    {
        QPainterCanvas canvas(image);
        picture.playback(canvas);
    }
    return image;
}

UiFuture<QImage> rasterizePicture(const PicturePtr& picture, QSize pixelSize, UiTasks& tasks)
{
    if (!picture || !plausibleSize(pixelSize))
        return tasks.runOnUi<QImage>([]() { return QImage(); });
    if (picture->hasGlyphRuns())
        return tasks.runOnUi<QImage>([picture, pixelSize]() { return rasterizePictureNow(*picture, pixelSize); });
    // A picture's paths are settled when it is made: a worker reads them while others draw them.
    return tasks.runOnWorker<QImage>([picture, pixelSize]() { return rasterizePictureNow(*picture, pixelSize); });
}

} // namespace vel
