#pragma once

#include "core/change_notifier.h"
#include "core/point.h"
#include "core/rect.h"
#include "models/functions/canvas_object_geometry.h"

#include <functional>
#include <optional>
#include <vector>

namespace vel {

// The alignment switches of the header's snap popover. One process-wide instance, never saved.
class ObjectAlignmentSettings : public ChangeNotifier {
public:
    bool edgeSnap() const { return edgeSnap_; }
    bool spacingSnap() const { return spacingSnap_; }
    bool stationTargets() const { return stationTargets_; }
    bool gridSnap() const { return gridSnap_; }
    bool viewportOnly() const { return viewportOnly_; }

    // Each setter notifies, also when the value is unchanged.
    void setEdgeSnap(bool value);
    void setSpacingSnap(bool value);
    void setStationTargets(bool value);
    void setGridSnap(bool value);
    void setViewportOnly(bool value);

private:
    bool edgeSnap_ = true;
    bool spacingSnap_ = true;
    bool stationTargets_ = true;
    bool gridSnap_ = false;
    bool viewportOnly_ = true;
};

ObjectAlignmentSettings& objectAlignmentSettings();

enum class AlignmentGuideOrientation { vertical, horizontal };
enum class AlignmentGuideKind { edge, spacing };

// One guide line: `position` is the x of a vertical line or the y of a horizontal one; start and end
// are its extent along the line.
struct AlignmentGuide {
    AlignmentGuideOrientation orientation = AlignmentGuideOrientation::vertical;
    AlignmentGuideKind kind = AlignmentGuideKind::edge;
    double position = 0.0;
    double start = 0.0;
    double end = 0.0;
    Rect target;

    friend bool operator==(const AlignmentGuide&, const AlignmentGuide&) = default;
};

struct AlignmentMoveResult {
    Point position;
    std::vector<AlignmentGuide> guides;
};

struct AlignmentResizeResult {
    CanvasObjectResizeResult resize;
    std::vector<AlignmentGuide> guides;
};

// The switches alignment obeys: the snap master switch plus the alignment settings.
struct AlignmentSwitches {
    bool snapEnabled = true;
    bool edgeSnap = true;
    bool spacingSnap = true;
    bool gridSnap = false;
};

struct AxisMatch {
    double delta = 0.0; // shift to apply
    double line = 0.0;  // the target line matched
    Rect target;
};

struct SpacingMatch {
    double delta = 0.0;
    std::vector<AlignmentGuide> guides;
};

// A rectangle's three lines on one axis: (left, centre, right) or (top, centre, bottom).
using RectAxisLines = std::function<std::array<double, 3>(const Rect&)>;
std::array<double, 3> rectXLines(const Rect& r);
std::array<double, 3> rectYLines(const Rect& r);

// The nearest target line within the threshold of any moving line; the first of equally near ones wins.
// A target line within 0.5 of the sticky line gets the larger of the two thresholds.
std::optional<AxisMatch> closestAxisMatch(const std::vector<double>& movingLines, const std::vector<Rect>& targets,
    const RectAxisLines& linesOf, double threshold, std::optional<double> stickyLine = std::nullopt,
    std::optional<double> stickyThresholdWorld = std::nullopt);

// Centres the moving span between its nearest neighbours before and after it along the axis.
std::optional<SpacingMatch> equalSpacingMatch(bool axisIsX, const std::vector<Rect>& targets, double movingEnd,
    double movingStart, double movingCrossEnd, double movingCrossStart, double threshold);

AlignmentMoveResult snapCanvasObjectMove(Point proposedPosition, const CanvasObjectFrame& object,
    const std::vector<Rect>& targets, std::optional<double> stickyX, std::optional<double> stickyY,
    double stickyThreshold, double threshold, const AlignmentSwitches& switches);

AlignmentResizeResult snapCanvasObjectResizeEdge(const CanvasObjectResizeResult& resize, int edge,
    const CanvasObjectFrame& before, const std::vector<Rect>& targets, double threshold,
    const AlignmentSwitches& switches);

AlignmentResizeResult snapCanvasObjectResizeCorner(const CanvasObjectResizeResult& resize, int corner,
    const CanvasObjectFrame& before, const std::vector<Rect>& targets, double threshold,
    const AlignmentSwitches& switches);

// ---- The same with the process-wide switches, over document records ----

// The snap master switch and the alignment settings as they are now.
AlignmentSwitches currentAlignmentSwitches();

AlignmentMoveResult snapCanvasObjectMove(Point proposedPosition, const CanvasObjectData& object,
    const std::vector<Rect>& targets, std::optional<double> stickyX, std::optional<double> stickyY,
    double stickyThreshold, double threshold);

AlignmentResizeResult snapCanvasObjectResizeEdge(const CanvasObjectResizeResult& resize, int edge,
    const CanvasObjectData& before, const std::vector<Rect>& targets, double threshold);

AlignmentResizeResult snapCanvasObjectResizeCorner(const CanvasObjectResizeResult& resize, int corner,
    const CanvasObjectData& before, const std::vector<Rect>& targets, double threshold);

} // namespace vel
