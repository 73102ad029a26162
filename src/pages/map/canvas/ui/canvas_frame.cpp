#include "pages/map/canvas/ui/canvas_frame.h"

#include "rendering/canvas/qpainter_canvas.h"

#include <cstring>

namespace vel {

void CanvasFrame::fit(const QImage& base)
{
    // A kept image still shared (a grab held on to it) would detach on the first write: make a new one.
    if (image_.size() != base.size() || image_.format() != base.format() || !image_.isDetached()
        || image_.bytesPerLine() != base.bytesPerLine()) {
        image_ = QImage(base.size(), base.format());
    }
    image_.setDevicePixelRatio(base.devicePixelRatio());
}

QImage& CanvasFrame::restart(const QImage& base)
{
    kept_ = false; // the caller paints what no record lists
    fit(base);
    if (!image_.isNull())
        std::memcpy(image_.bits(), base.constBits(), static_cast<std::size_t>(base.sizeInBytes()));
    return image_;
}

const QImage& CanvasFrame::compose(const QImage& base, const std::function<void(QPainterCanvas&)>& draw)
{
    // QImage's key changes with every write to its pixels (and with its ratio): equal keys, same pixels.
    const bool onlyDrawn = kept_ && image_.isDetached() && image_.size() == base.size()
        && image_.format() == base.format() && image_.bytesPerLine() == base.bytesPerLine()
        && image_.devicePixelRatio() == base.devicePixelRatio() && baseKey_ == base.cacheKey()
        && imageKey_ == image_.cacheKey() && drawn_.size() == base.size();
    kept_ = false;
    if (onlyDrawn) {
        drawn_.copyDrawn(base, image_);
    } else {
        fit(base);
        if (!image_.isNull())
            std::memcpy(image_.bits(), base.constBits(), static_cast<std::size_t>(base.sizeInBytes()));
    }
    drawn_.reset(image_.size());
    {
        QPainterCanvas canvas(image_);
        canvas.recordDrawn(&drawn_);
        draw(canvas);
    }
    baseKey_ = base.cacheKey();
    imageKey_ = image_.cacheKey();
    kept_ = true;
    return image_;
}

} // namespace vel
