#pragma once

// The picture the canvas widget shows each frame: the static layer's image in a kept image of the same
// size, device pixel ratio and format, with the layers that change every frame painted over it by a canvas
// that owns its painter, then shown with one blit. Through the widget's own painter the canvas could not
// write pixels itself, and sprites and bands would each go through Qt's per-call set-up.

#include "rendering/canvas/drawn_tiles.h"

#include <QImage>

#include <cstdint>
#include <functional>

namespace vel {

class QPainterCanvas;

class CanvasFrame {
public:
    // The kept image, now holding a copy of `base`. It is allocated again only when the size, ratio or
    // format changes.
    QImage& restart(const QImage& base);

    // The kept image holding `base` with what `draw` paints over it. Only the pixels the last compose
    // drew over are put back from `base`, unless anything else may have changed the kept image since: a
    // new or repainted base, another size, ratio or format, a copy of the image still held, a restart or
    // a write from outside. Then the whole of `base` is copied.
    const QImage& compose(const QImage& base, const std::function<void(QPainterCanvas&)>& draw);

private:
    // The kept image ready to take a full copy of `base`.
    void fit(const QImage& base);

    QImage image_;
    DrawnTiles drawn_;          // what the last compose drew, in the kept image's pixels
    bool kept_ = false;         // the kept image is the last compose's result, drawn_ lists what it drew
    std::int64_t baseKey_ = 0;  // the base it was composed over
    std::int64_t imageKey_ = 0; // the kept image's key after it: any write since changes it
};

} // namespace vel
