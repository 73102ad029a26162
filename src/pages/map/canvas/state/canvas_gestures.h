#pragma once

// The transient state of the canvas's pointer gestures: the secondary press and context-menu snapshot,
// the selection hold and move, the box selection, the line, bevel and object gestures, and the hover
// caches. Fields of MapCanvasState, kept here so the gesture code has its own header.

#include "core/point.h"
#include "history/command_engine.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/functions/bevel.h"
#include "models/functions/canvas_object_alignment.h"
#include "models/functions/join_radii.h"
#include "models/functions/snap_engine_cache.h"
#include "models/functions/station_stretch.h"
#include "pages/map/canvas/interaction/box_selection.h"
#include "pages/map/canvas/interaction/hit_test.h"
#include "pages/map/canvas/interaction/line_ops.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vel {

// The stretch extent nearest to x among 0 and the stops, an earlier candidate winning a tie.
double _snapStretchExtent(const std::vector<double>& stops, double x);

struct CanvasGestures {
    // Secondary press, hand pan and context menu.
    bool secondaryDown = false;
    std::optional<Point> secondaryPressPosition;
    bool secondaryPressWhileDrawing = false;
    Point panAnchor;
    std::optional<Point> menuPosition;
    std::optional<int> menuSegmentIndex;
    std::optional<JunctionKey> menuArc;
    std::optional<StubKey> menuStub;
    std::optional<int> menuStationIndex;
    std::optional<Point> menuNodePosition;

    // Selection hold and move.
    std::optional<Point> holdAnchor;
    std::optional<std::string> heldSegmentId, heldStationId, heldNodeId, heldObjectId;
    std::optional<CommandEngine::Transaction> moveTransaction;

    // Box selection (world).
    std::optional<Point> marqueeStart, marqueeCurrent;

    // Line tool.
    std::optional<Point> lineStart;
    std::optional<Point> lineStartTangent;
    std::optional<DrawResolution> drawResolution;

    // Bevel tool.
    std::optional<BevelTarget> bevelTarget;
    double bevelRadius = 0.0;

    // Station stretch.
    std::optional<int> stretchDragStation;
    std::optional<std::string> stretchDragStationId;
    bool stretchDragForward = true;
    bool stretchDragAlongTangent = false;
    std::optional<StationCapsule> stretchCapsule;
    std::vector<double> stretchStops;
    std::optional<CommandEngine::Transaction> stretchTransaction;

    // Canvas-object press, move, resizes and rotation.
    std::optional<std::string> pendingObjectPressId;
    std::optional<Point> pendingObjectPressPosition;
    std::optional<std::string> draggedObjectId;
    std::optional<Point> objectDragStartWorld, objectDragStartPosition;
    std::optional<CommandEngine::Transaction> objectDragTransaction;
    CanvasObjectPtr objectDragPreview;
    std::optional<std::string> resizedObjectId;
    std::optional<int> resizeCorner;
    std::optional<CommandEngine::Transaction> resizeTransaction;
    std::optional<double> resizeLockStartWidth, resizeLockStartHeight;
    CanvasObjectPtr resizePreview;
    std::optional<std::string> edgeResizedObjectId;
    std::optional<int> edgeResizeEdge;
    std::optional<CommandEngine::Transaction> edgeResizeTransaction;
    std::optional<double> edgeResizeLockStartWidth, edgeResizeLockStartHeight;
    CanvasObjectPtr edgeResizePreview;
    std::optional<std::string> rotatedObjectId;
    std::optional<CommandEngine::Transaction> rotateTransaction;
    CanvasObjectPtr rotatePreview;
    std::vector<AlignmentGuide> alignmentGuides;
    std::optional<double> stickyGuideX, stickyGuideY;

    // The tool seen last: a change drops the pending line start and the bevel target.
    std::optional<MapTool> lastTool;
    // Whether the pending line start lies on a segment end, for the document revision it was found in.
    std::optional<std::pair<std::int64_t, bool>> lineStartOnNode;

    // Nudge bursts.
    std::optional<std::int64_t> lastNudgeMillis;

    // Caches: the hover geometry and the corner radii by revision, the hover frozen during navigation.
    HoverIndex hoverIndex;
    TrackBoxIndex trackBoxIndex; // by the hover index's key
    std::uint64_t cornerRadiiKey = ~std::uint64_t{0};
    std::shared_ptr<const CornerRadiusMap> cornerRadii;
    CornerRadiiFollower cornerRadiiFollower;
    struct InteractionCache {
        std::optional<int> hoveredLine;
        std::optional<JunctionKey> hoveredArc;
        std::optional<StubKey> hoveredStub;
        std::optional<int> hoveredStation;
        std::optional<Point> hoveredNode;
    };
    std::optional<InteractionCache> interactionCache;
    // A station's stretch handles, as the handle test finds them.
    struct StretchHandle {
        int index = 0;
        bool forward = true;
        bool tangent = false;
        Point position;
    };
    // Station geometry over the document's lists, followed from revision to revision.
    std::unique_ptr<StationGeometryContext> stationContext;
    std::int64_t stationContextRevision = -1;
    // The selected stations by revision, in the order the handle test visits them, with a grid of where
    // their handles can be; the handles of those the pointer came near, by their place in that order.
    std::uint64_t stretchHandlesKey = ~std::uint64_t{0};
    std::vector<int> stretchStations;
    snap::GridIndex stretchHandleGrid;
    std::unordered_map<std::uint32_t, std::vector<StretchHandle>> stretchHandles;
};

} // namespace vel
