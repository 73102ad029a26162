#pragma once

// A fill whose colours are computed per pixel: a fragment program bound to its uniforms, evaluated on the
// CPU. Instances are immutable, so a recorded picture may replay them on any thread.

#include <QImage>
#include <QRect>
#include <QTransform>

namespace vel {

class PaintShader {
public:
    virtual ~PaintShader() = default;

    // Composites the shader's premultiplied colours source-over into the pixels of `area` (inside the
    // image, which is ARGB32_Premultiplied or RGB32). toImage maps the shader's local coordinates to image
    // pixels and only scales and translates.
    virtual void shadeInto(QImage& image, const QRect& area, const QTransform& toImage) const = 0;
};

} // namespace vel
