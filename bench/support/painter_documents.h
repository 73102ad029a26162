#pragma once

// The generated maps as painter inputs, for the overlay benchmarks: the document's lists, its effective
// corner radii and its line topology, made once per size.

#include "rendering/canvas_painter.h"
#include "support/map_generator.h"

#include <QSizeF>

namespace vel::bench {

struct PainterDocument {
    CanvasPainterInputs inputs; // the document's content, no view
    Rect bounds;                // of the segment ends and stations
};

const PainterDocument& painterDocumentOf(MapSize size);

// The inputs with a view of the size that shows the world rectangle's width.
CanvasPainterInputs viewOf(const PainterDocument& document, const Rect& world, QSizeF view);

// The offscreen platform and the GUI application text layout needs.
void ensureGuiApplication();

} // namespace vel::bench
