/*
 * Renders the live widget made last into a pixel buffer and reads single colours back from it. The
 * constructor and destructor keep a shared list of live instances, from which the static capture()
 * picks the newest. The snapshot also stores the widget's global origin, so colorAt can turn a
 * global position into a pixel without the widget.
 */
#include "strale_ui/app_frame_capture.h"

#include "core/debug_log.h"
#include "strale_ui/button.h"

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace vel {

namespace {
// Live captures, oldest first.
std::vector<AppFrameCapture*>& mounted()
{
    static std::vector<AppFrameCapture*> list;
    return list;
}
} // namespace

AppFrameCapture::AppFrameCapture(QWidget* parent) : QWidget(parent)
{
    mounted().push_back(this);
}

AppFrameCapture::~AppFrameCapture()
{
    // Leaving the list here keeps capture() from reaching a destroyed widget, and makes the next
    // older one current again.
    std::erase(mounted(), this);
}

void AppFrameCapture::setChild(QWidget* child)
{
    if (replaceFillingChild(this, child_, child))
        updateGeometry();
}

QSize AppFrameCapture::sizeHint() const
{
    return child_ ? child_->sizeHint() : QSize(0, 0);
}

void AppFrameCapture::resizeEvent(QResizeEvent* event)
{
    if (child_)
        child_->setGeometry(QRect(QPoint(), event->size()));
}

std::optional<AppFrameSnapshot> AppFrameCapture::capture()
{
    if (mounted().empty()) {
        debugLog("AppFrameCapture.capture: no boundary mounted, is AppFrameCapture in the tree?");
        return std::nullopt;
    }
    AppFrameCapture* boundary = mounted().back();
    try {
        // Painted straight into the snapshot's bytes: one buffer, no copy.
        AppFrameSnapshot snapshot;
        snapshot.width = std::max(0, boundary->width());
        snapshot.height = std::max(0, boundary->height());
        snapshot.pixels.resize(qsizetype(snapshot.width) * snapshot.height * 4);
        QImage image(reinterpret_cast<uchar*>(snapshot.pixels.data()), snapshot.width, snapshot.height,
                     qsizetype(snapshot.width) * 4, QImage::Format_RGBA8888_Premultiplied);
        // A widget with zero width or height ends up here too, since QImage is null for an empty
        // size.
        if (image.isNull()) {
            debugLog("AppFrameCapture.capture: toByteData returned null");
            return std::nullopt;
        }
        // The resized bytes are uninitialised. Clearing them also gives undrawn pixels alpha 0,
        // which colorAt reports as nothing.
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the snapshot that owns the pixels is
            // returned.
            QPainter painter(&image);
            boundary->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        snapshot.origin = boundary->mapToGlobal(QPoint(0, 0));
        return snapshot;
    } catch (const std::exception& error) {
        debugLog(std::string("AppFrameCapture.capture failed: ") + error.what());
        return std::nullopt;
    }
}

std::optional<QRgb> AppFrameSnapshot::colorAt(QPointF globalPosition) const
{
    const double lx = globalPosition.x() - origin.x();
    const double ly = globalPosition.y() - origin.y();
    // Written as a negated test so that a NaN coordinate, which fails each comparison, is rejected
    // before the casts below.
    if (!(lx >= 0.0 && ly >= 0.0 && lx < width && ly < height))
        return std::nullopt;
    // Non-negative here, so truncation is the floor (and cheaper than calling it on every hover).
    const qsizetype offset = (static_cast<qsizetype>(lx) + static_cast<qsizetype>(ly) * width) * 4;
    if (offset + 3 >= pixels.size())
        return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(pixels.constData()) + offset;
    const int alpha = p[3];
    if (alpha == 0)
        return std::nullopt;
    const auto channel = [alpha](int c) {
        if (alpha == 255)
            return c;
        // Undoes the premultiplication: a stored 64 at alpha 128 becomes 64 * 255 / 128 = 127.5,
        // rounded to 128. The clamp covers a channel larger than its alpha.
        return std::clamp(static_cast<int>(std::lround(c * 255.0 / alpha)), 0, 255);
    };
    return qRgb(channel(p[0]), channel(p[1]), channel(p[2]));
}

} // namespace vel
