#pragma once

// Everything one frame of the map canvas draws, handed to CanvasPainter in one struct. Collections are
// shared and compared by identity: a caller passes a new collection whenever its content changes and the
// same one otherwise; the document's content is compared through the integer fingerprints.

#include "core/change_notifier.h"
#include "core/insertion_ordered.h"
#include "core/point.h"
#include "core/rect.h"
#include "models/biarc_data.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/color.h"
#include "models/document_containers.h"
#include "models/functions/bevel.h"
#include "models/functions/canvas_object_alignment.h"
#include "models/functions/join_radii.h"
#include "models/glyphs/glyph_data.h"
#include "models/junction_key.h"
#include "models/map_tool.h"
#include "models/metro_line.h"
#include "models/segments/base_segment.h"
#include "models/station_data.h"
#include "rendering/pipeline_version.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel {

struct LineRenderCache;

template <typename T>
using Shared = std::shared_ptr<const T>;

// The one empty instance of a collection type, so that two defaults are the same collection.
template <typename T>
const Shared<T>& emptyShared()
{
    static const Shared<T> none = std::make_shared<const T>();
    return none;
}

using IndexSet = InsertionOrderedSet<int>;
using PointSet = InsertionOrderedSet<Point, PointHash>;

// The pending straight segment of the line tool.
struct LinePreview {
    Point start;
    Point end;
    friend bool operator==(const LinePreview&, const LinePreview&) = default;
};

// The pending segment as one circular arc (angles in radians).
struct ArcPreview {
    Point center;
    double radius = 0.0;
    double startAngle = 0.0;
    double sweep = 0.0;
    friend bool operator==(const ArcPreview&, const ArcPreview&) = default;
};

// An observable number: the node-target dash phase while it animates.
class DoubleNotifier : public ChangeNotifier {
public:
    explicit DoubleNotifier(double value = 0.0) : value_(value) {}
    double value() const { return value_; }
    void setValue(double value)
    {
        value_ = value;
        notifyListeners();
    }

private:
    double value_;
};

struct CanvasPainterInputs {
    // ---- Required: every caller sets all of these.
    std::int64_t activeLineId = 0;
    MapTool tool = MapTool::select;
    Shared<std::vector<SegmentPtr>> segments = emptyShared<std::vector<SegmentPtr>>();
    Shared<std::vector<MetroLinePtr>> metroLines = emptyShared<std::vector<MetroLinePtr>>();
    Shared<std::vector<StationDataPtr>> stations = emptyShared<std::vector<StationDataPtr>>();
    Point offset;       // pan, screen pixels
    double scale = 1.0; // zoom, screen pixels per world unit
    int canvasWidth = 0;  // grid cells
    int canvasHeight = 0; // grid cells
    bool canvasUnbounded = false;
    bool showGrid = false;
    Shared<StringSet> hiddenSegmentIds = emptyShared<StringSet>();
    Shared<StubKeySet> hiddenStubs = emptyShared<StubKeySet>();
    Shared<JunctionKeySet> hiddenArcs = emptyShared<JunctionKeySet>();
    Shared<CornerRadiusMap> cornerRadii = emptyShared<CornerRadiusMap>();
    Shared<JunctionZIndexMap> arcZIndices = emptyShared<JunctionZIndexMap>();
    Shared<StubZIndexMap> stubZIndices = emptyShared<StubZIndexMap>();

    // ---- Pass control.
    CanvasRenderPass renderPass = CanvasRenderPass::all;
    bool isExport = false;
    bool skipTileCache = false;
    bool interactionActive = false;
    bool viewportInteractionActive = false;
    // The view's animation reached its end while the interaction flag still holds: the view is still.
    bool viewportAtRest = false;
    // The zoom an eased zoom is heading for while it eases; 0 otherwise.
    double viewportZoomTarget = 0;
    bool suppressMovingSegments = false;
    bool suppressDynamicOverlays = false;
    bool drawSelectionDragLinesInDynamic = false;
    bool v2StrictOnly = false;
    bool v2DrawLinesPass = true;
    bool v2DrawStationUnderlayPass = true;
    bool v2DrawStationTopPass = true;
    bool v2DrawSelectionPass = true;
    bool drawArcSegments = true;
    bool drawStraightSegments = true;
    bool drawStations = true;
    std::optional<Rect> frozenOccluderRect{};
    bool pauseTileOccluder = false;
    std::shared_ptr<const LineRenderCache> lineRenderCache{};
    double rasterPixelRatio = 1.0;
    double v2RenderScale = 1.0;
    bool disableAntiAliasing = false;
    bool debugLock30Fps = false;
    std::shared_ptr<ChangeNotifier> repaintListenable{};
    std::shared_ptr<DoubleNotifier> dashPhaseListenable{};

    // ---- Debug overlays.
    bool showTileBoundaries = false;
    bool showQtTileBorders = false;
    bool showSnapPoints = false;
    bool showSnapKind = false;
    bool showEndGuides = false;

    // ---- Content.
    Shared<std::vector<CanvasObjectPtr>> canvasObjects = emptyShared<std::vector<CanvasObjectPtr>>();
    Shared<std::vector<GlyphPtr>> glyphs = emptyShared<std::vector<GlyphPtr>>();
    Shared<StringSet> hiddenStationIds = emptyShared<StringSet>();
    int gridZLevel = -1;
    bool showWatermark = true;

    // ---- Tool previews.
    std::optional<Point> mousePos{}; // screen pixels
    bool pickingActiveLine = false;
    std::optional<LinePreview> linePreview{};
    bool linePreviewInvalid = false;
    std::optional<ArcPreview> linePreviewSingleArc{};
    std::optional<Point> linePreviewArcEntry{};
    std::optional<Point> linePreviewArcExit{};
    Shared<BiarcData> linePreviewBiarc{};
    Shared<BevelPlan> bevelPreview{};
    std::optional<Point> lineStartScreen{}; // world units despite the name

    // ---- Hover.
    std::optional<int> hoveredLine{};
    std::optional<JunctionKey> hoveredArc{};
    std::optional<StubKey> hoveredStub{};
    std::optional<int> hoveredStation{};
    std::optional<Point> hoveredNode{};
    std::optional<std::string> hoveredCanvasObjectId{};

    // ---- Selection and drags.
    Shared<IndexSet> selectedLines = emptyShared<IndexSet>();
    Shared<IndexSet> selectedStations = emptyShared<IndexSet>();
    Shared<PointSet> selectedNodes = emptyShared<PointSet>();
    Shared<StringSet> selectedImageIds = emptyShared<StringSet>();
    Shared<IndexSet> movingLineIndices = emptyShared<IndexSet>();
    Shared<PointSet> movingNodePositions = emptyShared<PointSet>();
    Point selectionDragPreviewOffset;
    std::optional<std::string> movingCanvasObjectId{};
    std::optional<int> stretchDragStation{};
    bool stretchDragForward = true;
    bool stretchDragAlongTangent = false;
    Shared<std::vector<AlignmentGuide>> alignmentGuides = emptyShared<std::vector<AlignmentGuide>>();
    double nodeTargetDashPhase = 0.0;

    // ---- Colours.
    bool canvasDarkMode = false;
    Color canvasBackdrop{0xFFEBEEF4u};
    Color canvasPaper{0xFFFFFFFFu};
    Color canvasGridMinor{0xFFCAD2E2u};
    Color canvasGridMajor{0xFFB2BED7u};
    Color canvasGridMajorDot{0xFF6D87BAu};
    Color canvasBoundary{0xFFB2BED7u};
    Color canvasSelectionAccent{0xFF4C9EFFu};
    Color canvasAlignmentGuide{0xFFFF3D7Fu};

    // ---- Label typography: compared and keyed only; labels draw with the process-wide values.
    double stationLabelFontSize = 11.0;
    double stationLabelSubtitleFontSize = 9.0;
    double stationLabelSubtitleFontScale = 9.0 / 11.0;
    bool stationLabelSubtitleScalesWithLabel = true;
    std::string stationLabelFontFamily = "Inter";

    // ---- Fingerprints: equal values mean unchanged data.
    std::int64_t lineDataFingerprint = 0;
    std::int64_t stationDataFingerprint = 0;
    std::int64_t stationGeometryFingerprint = 0;
    std::int64_t metroLineFingerprint = 0;
    std::int64_t geometryFingerprint = 0;
    std::int64_t canvasObjectsFingerprint = 0;
    std::int64_t hiddenSegmentIdsFingerprint = 0;
    std::int64_t hiddenStubsFingerprint = 0;
    std::int64_t hiddenArcsFingerprint = 0;
    std::int64_t hiddenStationIdsFingerprint = 0;
    std::int64_t selectedStationsFingerprint = 0;
    std::int64_t movingNodePositionsFingerprint = 0;
    std::int64_t movingCanvasObjectPreviewFingerprint = 0;
};

} // namespace vel
