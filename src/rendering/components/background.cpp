#include "rendering/components/background.h"

#include "rendering/canvas_painter.h"

namespace vel {

void _drawBaseBackground(const CanvasPainter& painter, DrawTarget& target, QSizeF size)
{
    const CanvasPainterInputs& in = painter.inputs();
    if (in.isExport)
        return;
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0) || !(h > 0))
        return;
    target.drawRect(Rect(0, 0, w, h), Paint::fill(in.canvasUnbounded ? in.canvasPaper : in.canvasBackdrop));
}

void _drawPaperCard(const CanvasPainter&, DrawTarget&, const Rect&)
{
    // Nothing yet: the background routines fill this in.
}

void _drawGridWorld(const CanvasPainter&, DrawTarget&, const Rect&, const Rect&)
{
    // Nothing yet: the background routines fill this in.
}

void _drawWatermarkWorld(const CanvasPainter&, DrawTarget&, const Rect&, const Rect&)
{
    // Nothing yet: the background routines fill this in.
}

} // namespace vel
