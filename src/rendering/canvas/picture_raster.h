#pragma once

#include "rendering/canvas/picture.h"
#include "rendering/canvas/ui_tasks.h"

#include <QImage>
#include <QSize>

namespace vel {

// Draws the picture into a new transparent ARGB32_Premultiplied image of the pixel size, here and now.
QImage rasterizePictureNow(const Picture& picture, QSize pixelSize);

// The same, later: a picture without glyph runs replays a private copy on a worker; one with glyph runs
// is drawn in a UI task, since a font is not safe to share across threads. An empty or oversized request
// settles with a null image.
UiFuture<QImage> rasterizePicture(const PicturePtr& picture, QSize pixelSize, UiTasks& tasks = uiTasks());

} // namespace vel
