/*
 * Draws blurred box shadows, either directly through paintBoxShadow or by a follower widget that
 * sits beneath its target. Both use renderBoxShadow, whose image extends past the box by
 * boxShadowExtent on all four sides; whoever places the image must shift it by that same extent.
 * The follower watches its target and the widgets up to the host, recomputes its geometry,
 * stacking and visibility on their events, and caches the image between paints.
 */
#include "strale_ui/box_shadow.h"

#include "rendering/background/background.h"
#include "strale_ui/surface.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vel {

double boxShadowSigma(double blurRadius) { return blurRadius > 0.0 ? blurRadius * 0.57735 + 0.5 : 0.0; }

int boxShadowExtent(const BoxShadow& shadow)
{
    // Three sigmas hold nearly all of a Gaussian. Blur 10, spread 2 and offset (0, 4) give 2 + 3 *
    // 6.2735 + 4 = 24.82, rounded up to 25. A negative spread does not reduce the margin.
    const double reach = std::max(0.0, shadow.spread) + 3.0 * boxShadowSigma(shadow.blurRadius) +
                         std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y()));
    return static_cast<int>(std::ceil(reach));
}

QImage renderBoxShadow(QSizeF box, const BorderRadius& radius, const BoxShadow& shadow, double devicePixelRatio)
{
    const int extent = boxShadowExtent(shadow);
    const double ratio = devicePixelRatio > 0.0 ? devicePixelRatio : 1.0;
    // Sizes are in device pixels: a 100 by 40 box with extent 25 at ratio 2 needs 300 by 180.
    const int w = static_cast<int>(std::ceil((box.width() + 2 * extent) * ratio));
    const int h = static_cast<int>(std::ceil((box.height() + 2 * extent) * ratio));
    if (w <= 0 || h <= 0 || box.isEmpty())
        return {};
    // The spread box's coverage, blurred, tinted with the shadow's colour.
    QImage mask(w, h, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        const double s = shadow.spread;
        const QRectF spreadBox = QRectF(QPointF(extent, extent) + shadow.offset, box).adjusted(-s, -s, s, s);
        BorderRadius grown = radius;
        // Rounded corners grow with the spread to stay parallel to the box, 8 becoming 10 at
        // spread 2, and shrink to no less than 0. Square corners stay square.
        for (double* corner : {&grown.topLeft, &grown.topRight, &grown.bottomRight, &grown.bottomLeft})
            *corner = *corner > 0.0 ? std::max(0.0, *corner + s) : 0.0;
        p.fillPath(roundedRectPath(spreadBox, grown), Qt::black);
    }
    std::vector<float> plane(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* row = mask.constScanLine(y);
        for (int x = 0; x < w; ++x)
            plane[static_cast<std::size_t>(y) * w + x] = row[x] / 255.0f;
    }
    // The plane is in device pixels, so the sigma is scaled by the ratio as well.
    gaussianBlurCoverage(plane, w, h, boxShadowSigma(shadow.blurRadius) * ratio);
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const double alpha = ((shadow.colour >> 24) & 0xFF) / 255.0;
    const int r = (shadow.colour >> 16) & 0xFF, g = (shadow.colour >> 8) & 0xFF, b = shadow.colour & 0xFF;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double a = std::clamp(static_cast<double>(plane[static_cast<std::size_t>(y) * w + x]), 0.0, 1.0) * alpha;
            // The format is premultiplied, so colour is scaled by the same a as the alpha: red 200
            // at a = 0.25 is stored as 50 with alpha 64.
            row[x] = qRgba(static_cast<int>(r * a + 0.5), static_cast<int>(g * a + 0.5), static_cast<int>(b * a + 0.5),
                           static_cast<int>(a * 255.0 + 0.5));
        }
    }
    // Set last, so that drawing the image takes logical size and the margin equals the extent in
    // logical units.
    out.setDevicePixelRatio(ratio);
    return out;
}

void paintBoxShadow(QPainter& painter, const QRectF& box, const BorderRadius& radius, const BoxShadow& shadow)
{
    // Renders anew on each call; nothing is cached here, unlike in the follower.
    const QImage image = renderBoxShadow(box.size(), radius, shadow, painter.device()->devicePixelRatioF());
    if (image.isNull())
        return;
    const int extent = boxShadowExtent(shadow);
    painter.drawImage(box.topLeft() - QPointF(extent, extent), image);
}

BoxShadowFollower::BoxShadowFollower(QWidget* target, BoxShadow shadow, std::function<BorderRadius()> radius)
    : QWidget(target ? target->parentWidget() : nullptr), target_(target), shadow_(shadow), radius_(std::move(radius))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (!target)
        return;
    target->installEventFilter(this);
    watched_.emplace_back(target);
    // The shadow is a sibling or a more distant relative of the target, not its child, so it would
    // otherwise outlive it.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

void BoxShadowFollower::setShadow(BoxShadow shadow)
{
    if (shadow == shadow_)
        return;
    shadow_ = shadow;
    // The cache check in paintEvent does not compare the shadow, so the image has to be dropped
    // here.
    cache_ = {};
    follow();
}

void BoxShadowFollower::setHost(QWidget* host)
{
    host_ = host;
    follow();
}

void BoxShadowFollower::follow()
{
    if (!target_)
        return;
    QWidget* host = host_ ? host_.data() : target_->parentWidget();
    // mapTo and the walk below both need the host to be an ancestor of the target; until it is
    // one, the shadow stays hidden.
    if (!host || !host->isAncestorOf(target_)) {
        hide();
        return;
    }
    // Reparenting hides this widget; setVisible further down brings it back.
    if (parentWidget() != host)
        setParent(host);
    // Every widget between the target and the host moves or hides the shadow with it.
    QWidget* branch = target_;
    bool visible = true;
    for (QWidget* w = target_; w && w != host; w = w->parentWidget()) {
        const bool known = std::any_of(watched_.begin(), watched_.end(), [w](const QPointer<QWidget>& p) { return p == w; });
        if (!known) {
            w->installEventFilter(this);
            watched_.emplace_back(w);
        }
        // isHidden() tells whether a widget was itself hidden, so a host that is not yet on screen
        // does not count against the shadow.
        visible = visible && !w->isHidden();
        // After the loop this is the host's direct child that contains the target. stackUnder
        // needs a sibling, which the target itself may not be.
        branch = w;
    }
    const int extent = boxShadowExtent(shadow_);
    const QRect box(target_->mapTo(host, QPoint()), target_->size());
    // With extent 25, a 100 by 40 target at (10, 20) gives a widget at (-15, -5) of 150 by 90, the
    // logical size of the rendered image.
    setGeometry(box.adjusted(-extent, -extent, extent, extent));
    stackUnder(branch);
    setVisible(visible);
    update();
}

bool BoxShadowFollower::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
    case QEvent::ZOrderChange:
        // Widgets stay in the list after leaving the path to the host; their events then cost only
        // a needless recomputation. After a ParentChange, follow() walks the new path and starts
        // watching it.
        if (std::any_of(watched_.begin(), watched_.end(), [watched](const QPointer<QWidget>& p) { return p == watched; }))
            follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void BoxShadowFollower::paintEvent(QPaintEvent*)
{
    if (!target_)
        return;
    const QSize size = target_->size();
    // The radius is asked for at each paint, so a changed corner is picked up without a setter and
    // replaces the cached image.
    const BorderRadius radius = radius_ ? radius_() : BorderRadius{};
    const double ratio = devicePixelRatioF();
    if (cache_.isNull() || size != cacheSize_ || !(radius == cacheRadius_) || ratio != cacheRatio_) {
        cache_ = renderBoxShadow(QSizeF(size), radius, shadow_, ratio);
        cacheSize_ = size;
        cacheRadius_ = radius;
        cacheRatio_ = ratio;
    }
    if (cache_.isNull())
        return;
    QPainter painter(this);
    // The widget already starts one extent outside the target, so the image goes at its origin.
    painter.drawImage(QPointF(0, 0), cache_);
}

} // namespace vel
