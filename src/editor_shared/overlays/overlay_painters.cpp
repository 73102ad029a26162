/*
 * Makes soft shades by drawing a hard shape on a padded transparent layer, blurring it and laying
 * it over the area with the pad hanging outside. Blurs are costly, so they are kept between
 * paints: those of whole images in a short list, and the last shade of each kind in a function
 * static that is made again when its size or look changes. The painters expect the area's top left
 * corner at the origin.
 */
#include "editor_shared/overlays/overlay_painters.h"

#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vel {

namespace {

// A layer of the size with the pad around it, for shapes whose blur reaches beyond the area.
QImage blurredLayer(const QSize& size, double sigma, const std::function<void(QPainter&)>& draw, int pad)
{
    // Wide blurs are made at half resolution: the result is smooth either way.
    const double scale = sigma >= 8.0 ? 0.5 : 1.0;
    const QSize full(size.width() + 2 * pad, size.height() + 2 * pad);
    // The inset shadow of a 500 by 280 picture asks for 502 by 280: with the pad of 40 that is 582
    // by 360, halved to a layer of 291 by 180, and its sigma of 10 becomes 5.
    QImage layer(QSize(std::max(1, static_cast<int>(full.width() * scale)),
                       std::max(1, static_cast<int>(full.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(pad, pad);
        draw(p);
    }
    return gaussianBlur(layer, sigma * scale);
}

} // namespace

const QImage& BlurCache::blurred(const QImage& image, double sigma)
{
    for (const Entry& e : entries_)
        if (e.key == image.cacheKey() && e.sigma == sigma)
            return e.image;
    // The entry added first goes, even if it was just used. The returned reference points into the
    // vector, so it holds until the next new blur.
    if (entries_.size() >= 4)
        entries_.erase(entries_.begin());
    ++blurs_;
    entries_.push_back({image.cacheKey(), sigma, gaussianBlur(image, sigma)});
    return entries_.back().image;
}

void paintInsetShadow(QPainter& painter, const QSizeF& size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    const QRectF r(0, 0, size.width() + 2, size.height());
    constexpr int pad = 40;
    static QImage cached;
    static QSize cachedFor;
    const QSize key = size.toSize();
    if (cachedFor != key || cached.isNull()) {
        cached = blurredLayer(r.size().toSize(), 10.0, [&](QPainter& p) {
            QPainterPath band;
            band.setFillRule(Qt::OddEvenFill);
            // Odd-even filling leaves r empty and fills a 20 wide frame around it; what shows
            // inside r is the blur spilling inwards.
            band.addRect(r.adjusted(-20, -20, 20, 20));
            band.addRect(r);
            p.fillPath(band, QColor::fromRgba(0x80000000));
        }, pad);
        cachedFor = key;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.setFillRule(Qt::OddEvenFill);
    clip.addRect(r);
    clip.addRect(r.adjusted(20, 20, -20, -20));
    painter.setClipRect(r, Qt::IntersectClip);
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.drawImage(QRectF(-pad, -pad, r.width() + 2 * pad, r.height() + 2 * pad), cached);
    painter.restore();
}

void paintRoundedEdgeVignette(QPainter& painter, const QSizeF& size, Argb colour, double radius)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    const QRectF area(QPointF(0, 0), size);
    QPainterPath rounded;
    rounded.addRoundedRect(area, radius, radius);
    // Holds three sigmas of the blur (90) and half the stroke (4), so the layer's edge does not
    // visibly cut the shade.
    constexpr int pad = 100;
    // The blurred stroke is made once per size, colour and radius.
    static struct {
        QSize size;
        Argb colour = 0;
        double radius = -1.0;
        QImage image;
    } cache;
    if (cache.size != size.toSize() || cache.colour != colour || cache.radius != radius || cache.image.isNull()) {
        cache.image = blurredLayer(size.toSize(), 30.0, [&](QPainter& p) {
            p.setPen(QPen(toQColor(colour | 0xFF000000u), 8.0));
            p.setBrush(Qt::NoBrush);
            p.drawPath(rounded);
        }, pad);
        cache.size = size.toSize();
        cache.colour = colour;
        cache.radius = radius;
    }
    const QImage& shade = cache.image;
    const auto corner = [&](const QRectF& region, double opacity) {
        if (opacity == 0.0)
            return;
        // Saved per corner, because clips intersect: without the restore the second region would
        // be cut down to its overlap with the first.
        painter.save();
        painter.setClipRect(region, Qt::IntersectClip);
        // The colour's own opacity is replaced by the corner's.
        painter.setOpacity(opacity);
        painter.drawImage(QRectF(-pad, -pad, size.width() + 2 * pad, size.height() + 2 * pad), shade);
        painter.restore();
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(rounded, Qt::IntersectClip);
    corner(QRectF(size.width() - 200, 0, 200, 160), 0.4);
    corner(QRectF(0, 0, 320, 180), 0.34);
    painter.restore();
}

} // namespace vel
