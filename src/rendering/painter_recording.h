#pragma once

// Records what a QPainter draws (an SVG renderer's output) into our own Picture through a small paint
// engine, so the drawing is immutable and can be replayed on the recording canvas or, as a clone, from a
// worker thread. The renderer that drew it is not kept.

#include "rendering/canvas/picture.h"

#include <QPainter>
#include <QSize>

#include <functional>

namespace vel {

// Records draw, painted on a device of the given size (device pixels are the picture's units; nothing is
// clipped to the device). Solid fills and strokes become canvas paths; dashed pens are outlined; gradient
// and pattern brushes are drawn as an image of the brush clipped to the shape, so edges stay vector.
PicturePtr recordPainting(QSize deviceSize, const std::function<void(QPainter&)>& draw);

} // namespace vel
