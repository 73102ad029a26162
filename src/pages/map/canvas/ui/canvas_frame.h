#pragma once

// The picture the canvas widget shows each frame: the static layer's image copied into a kept image of
// the same size, device pixel ratio and format, with the layers that change every frame painted over it
// by a canvas that owns its painter, then shown with one blit. Through the widget's own painter the canvas
// could not write pixels itself, and sprites and bands would each go through Qt's per-call set-up.

#include <QImage>

namespace vel {

class CanvasFrame {
public:
    // The kept image, now holding a copy of `base`. It is allocated again only when the size, ratio or
    // format changes.
    QImage& restart(const QImage& base);

private:
    QImage image_;
};

} // namespace vel
