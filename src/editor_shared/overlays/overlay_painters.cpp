#include "editor_shared/overlays/overlay_painters.h"

#include "strale_ui/theme/typography.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vel {

namespace {

std::vector<float> kernel(double sigma)
{
    const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
    std::vector<float> weights(static_cast<std::size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) {
        const double w = std::exp(-(i * i) / (2.0 * sigma * sigma));
        weights[static_cast<std::size_t>(i + radius)] = static_cast<float>(w);
        sum += w;
    }
    for (float& w : weights)
        w = static_cast<float>(w / sum);
    return weights;
}

// One pass along rows (or columns) of premultiplied pixels, edges extended.
void blurPass(const QImage& in, QImage& out, const std::vector<float>& weights, bool horizontal)
{
    const int w = in.width(), h = in.height();
    const int radius = static_cast<int>(weights.size() / 2);
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<float> line(static_cast<std::size_t>(length) * 4);
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const QRgb p = horizontal ? reinterpret_cast<const QRgb*>(in.constScanLine(l))[i]
                                      : reinterpret_cast<const QRgb*>(in.constScanLine(i))[l];
            float* c = &line[static_cast<std::size_t>(i) * 4];
            c[0] = static_cast<float>(qAlpha(p));
            c[1] = static_cast<float>(qRed(p));
            c[2] = static_cast<float>(qGreen(p));
            c[3] = static_cast<float>(qBlue(p));
        }
        for (int i = 0; i < length; ++i) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int j = std::clamp(i + k, 0, length - 1);
                const float wgt = weights[static_cast<std::size_t>(k + radius)];
                const float* c = &line[static_cast<std::size_t>(j) * 4];
                a += wgt * c[0];
                r += wgt * c[1];
                g += wgt * c[2];
                b += wgt * c[3];
            }
            const auto byte = [](float v) { return std::clamp(static_cast<int>(v + 0.5f), 0, 255); };
            const int alpha = byte(a);
            const QRgb p = qRgba(std::min(byte(r), alpha), std::min(byte(g), alpha), std::min(byte(b), alpha), alpha);
            if (horizontal)
                reinterpret_cast<QRgb*>(out.scanLine(l))[i] = p;
            else
                reinterpret_cast<QRgb*>(out.scanLine(i))[l] = p;
        }
    }
}

// A layer of the size with the pad around it, for shapes whose blur reaches beyond the area.
QImage blurredLayer(const QSize& size, double sigma, const std::function<void(QPainter&)>& draw, int pad)
{
    // Wide blurs are made at half resolution: the result is smooth either way.
    const double scale = sigma >= 8.0 ? 0.5 : 1.0;
    const QSize full(size.width() + 2 * pad, size.height() + 2 * pad);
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

QImage gaussianBlur(const QImage& image, double sigma)
{
    QImage in = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!(sigma > 0.0) || in.isNull())
        return in;
    const std::vector<float> weights = kernel(sigma);
    QImage mid(in.size(), QImage::Format_ARGB32_Premultiplied);
    blurPass(in, mid, weights, true);
    QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
    blurPass(mid, out, weights, false);
    return out;
}

const QImage& BlurCache::blurred(const QImage& image, double sigma)
{
    for (const Entry& e : entries_)
        if (e.key == image.cacheKey() && e.sigma == sigma)
            return e.image;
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
