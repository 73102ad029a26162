#include "pages/map/canvas/ui/canvas_frame.h"

#include <cstring>

namespace vel {

QImage& CanvasFrame::restart(const QImage& base)
{
    // A kept image still shared (a grab held on to it) would detach on the first write: make a new one.
    if (image_.size() != base.size() || image_.format() != base.format() || !image_.isDetached()
        || image_.bytesPerLine() != base.bytesPerLine()) {
        image_ = QImage(base.size(), base.format());
    }
    image_.setDevicePixelRatio(base.devicePixelRatio());
    if (!image_.isNull())
        std::memcpy(image_.bits(), base.constBits(), static_cast<std::size_t>(base.sizeInBytes()));
    return image_;
}

} // namespace vel
