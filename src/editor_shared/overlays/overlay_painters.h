#pragma once

// The editor overlays' own painting: a separable Gaussian blur of an image (with a small cache), the inset
// shadow along the edges of a picture and the soft shade inside the two top corners of a rounded picture.

#include "provider/colour_scheme.h"
#include "strale_ui/gaussian_blur.h"

#include <QImage>
#include <QSizeF>

class QPainter;

namespace vel {

// Blurs of the same image (by its cache key) and sigma are made once; the cache keeps the latest few.
class BlurCache {
public:
    const QImage& blurred(const QImage& image, double sigma);
    int blurs() const { return blurs_; }

private:
    struct Entry {
        qint64 key = 0;
        double sigma = 0.0;
        QImage image;
    };
    std::vector<Entry> entries_;
    int blurs_ = 0;
};

// A soft black shadow 20 pixels deep inside the edges of (0, 0)–(W + 2, H), drawn on the area.
void paintInsetShadow(QPainter& painter, const QSizeF& size);

// A blurred 8-wide stroke of the rounded border in the colour, inside the top-right (opacity 0.4) and
// top-left (opacity 0.34) corners; nothing for an empty area.
void paintRoundedEdgeVignette(QPainter& painter, const QSizeF& size, Argb colour, double radius);

} // namespace vel
