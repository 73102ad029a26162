#pragma once

// What the canvas derives from the providers for its painters, beyond the raw document.

#include "core/point.h"
#include "core/rect.h"
#include "models/color.h"
#include "rendering/canvas_painter_inputs.h"

#include <memory>
#include <optional>
#include <string_view>

namespace vel {

// The view state of one build (the leading underscore of its design name is reserved in C++).
struct CanvasViewState {
    double scrollX = 0.0;
    double scrollY = 0.0;
    std::optional<Rect> marqueeRect;         // screen
    std::optional<Rect> selectionBoundsRect; // screen
    // The line tool's pending piece (world) and, while the pointer snaps onto the start, the hint to the
    // constrained point.
    std::optional<LinePreview> linePreview;
    std::optional<LinePreview> linePreviewHint;
    bool linePreviewInvalid = false;
    std::optional<ArcPreview> linePreviewSingleArc;
    std::optional<Point> linePreviewArcEntry;
    std::optional<Point> linePreviewArcExit;
    Shared<BiarcData> linePreviewBiarc;
    std::optional<Point> lineStart;
    std::optional<int> hoveredLine;
    std::optional<JunctionKey> hoveredArc;
    std::optional<StubKey> hoveredStub;
    std::optional<int> hoveredStation;
    std::optional<Point> hoveredNode;
    Color hoveredLineColor{0xFFAADDFFu};
};

// Index sets of what is selected and what moves with it; cached per selection and document revision.
struct SelectionDerivedState {
    std::shared_ptr<const IndexSet> selectedLines;
    std::shared_ptr<const IndexSet> selectedStations;
    std::shared_ptr<const PointSet> selectedNodes;
    std::shared_ptr<const PointSet> movingNodePositions;
    std::shared_ptr<const IndexSet> movingLineIndices;
};

} // namespace vel
