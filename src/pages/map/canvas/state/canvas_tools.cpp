// The drawing tools of the canvas: the line tool, the station toggle, delete under the pointer, the bevel
// drag, and the nudge of the selection by key steps.

#include "pages/map/canvas/interaction/move_operator.h"
#include "pages/map/canvas/state/map_canvas_state.h"

#include "models/functions/arc_geometry_resolver.h"
#include "models/functions/geometry.h"
#include "models/functions/station_names.h"

#include <algorithm>

namespace vel {

// ---- Line tool

std::optional<DrawResolution> MapCanvasState::resolveLineAt(Point local)
{
    // Works out the piece from the pending start to the snapped pointer, or nothing when no start
    // is pending. lineToolPress commits a result of this same method, so it must run while
    // lineStart is still set.
    CanvasGestures& g = gestures_;
    if (!g.lineStart)
        return std::nullopt;
    const MapDataProvider& map = document_.map;
    const Point start = *g.lineStart;
    SnapOptions options;
    options.lineStart = start;
    const SnapPoint snapped = snapAt(worldOf(local), options);
    const Point end = snapped.position;
    const auto t0 = _resolveTwoWayTangent(g.lineStartTangent, start, end);
    const auto t1 = _resolveTwoWayTangent(snapped.tangent, start, end);
    // Looking for segment ends at the start is done once per document revision and remembered. The
    // cache key holds the revision but not the start point, so whoever sets a new start must also
    // reset lineStartOnNode, as lineToolPress does.
    if (!g.lineStartOnNode || g.lineStartOnNode->first != map.revision()) {
        bool onNode = false;
        for (std::size_t i : map.segmentLookup().endsNear(start, 0.01)) {
            const BaseSegment& s = *map.segments[i];
            // The lookup supplies candidates; the distance test on both ends decides, and a single
            // end closer than 0.01 is enough.
            if ((s.start() - start).distance() < 0.01 || (s.end() - start).distance() < 0.01) {
                onNode = true;
                break;
            }
        }
        g.lineStartOnNode = std::pair<std::int64_t, bool>{map.revision(), onNode};
    }
    const SnapV2Settings& settings = snapV2Settings();
    // Point-tangent drawing needs all four conditions: the angle constraint is on, the start lies
    // on a segment end, the start has a tangent and the end has none. With a tangent at both ends
    // the flag stays false and t0 and t1 are both passed on.
    const bool pointTangent = settings.angleConstraint() && g.lineStartOnNode->second && t0 && !t1;
    return resolveDrawSegment(map.activeLineId, end, settings.forcedArcExitDir(), pointTangent, start, t0, t1);
}

// The line tool takes two presses: the first stores the snapped start and its tangent, the second
// resolves the piece, clears the start and commits what is valid. A third press therefore begins a
// new, separate line.
void MapCanvasState::lineToolPress(const CanvasPointerEvent& e)
{
    CanvasGestures& g = gestures_;
    if (!g.lineStart) {
        const SnapPoint s = snapAt(worldOf(e.local));
        g.lineStart = s.position;
        // The snap's own tangent wins; without one the tangent is looked up among the document's
        // segments at the snapped position.
        g.lineStartTangent = s.tangent ? s.tangent : _tangentAtNode(s.position, document_.map.segments);
        g.lineStartOnNode.reset();
        hoverPosition = e.local;
        changed();
        return;
    }
    // The piece is resolved where this click is: a second click with no move in between (a tap, coalesced
    // events) would otherwise commit the resolution of the start itself.
    hoverPosition = e.local;
    // Resolved before the start is cleared, because resolveLineAt returns nothing without a
    // pending start.
    const std::optional<DrawResolution> r = resolveLineAt(e.local);
    g.drawResolution = r;
    g.lineStart.reset();
    g.lineStartTangent.reset();
    // An invalid or zero-length piece adds no command to the history, yet the start is already
    // gone, so the next press starts afresh.
    if (r && !r->invalid && r->start != r->end) {
        const DrawResolution piece = *r;
        executeCommand(CommandKind::addSegmentPath,
                       [&] { commitDrawResolution(piece, document_.map, document_.geometry); });
    }
    changed();
}

// ---- Station tool

void MapCanvasState::stationToolPress(const CanvasPointerEvent& e)
{
    // A press on an existing station deletes it; anywhere else it adds one. The match is exact
    // equality with the snapped point, so it relies on the snap returning the station's stored
    // position.
    MapDataProvider& map = document_.map;
    const Point p = snapAt(worldOf(e.local)).position;
    for (std::size_t i = 0; i < map.stations.size(); ++i) {
        if (map.stations[i]->position == p) {
            executeCommand(CommandKind::deleteObjects, [&] {
                map.deleteStation(static_cast<std::int64_t>(i), document_.geometry, document_.selection);
            });
            changed();
            return;
        }
    }
    // Collects the line ids running through the point, each once and in segment order. They become
    // the new station's lines and decide whether it is an interchange.
    std::vector<std::int64_t> lineIds;
    auto contribute = [&](std::int64_t id) {
        if (std::find(lineIds.begin(), lineIds.end(), id) == lineIds.end())
            lineIds.push_back(id);
    };
    for (const SegmentPtr& s : map.segments) {
        if (p == s->start() || p == s->end()) {
            contribute(s->lineId());
            continue;
        }
        // An arc segment is measured as three parts: the lead-in from its start to the arc, the
        // arc itself and the lead-out to its end. If no arc geometry can be resolved, control
        // falls through to the plain straight-line test below.
        if (const ArcSegment* arc = s->asArc()) {
            if (const auto span = resolveArcGeometry(*arc)) {
                const Point chord = s->end() - s->start();
                const Point t = s->entryTangent();
                // The sign of the cross product of entry tangent and chord tells which way the arc
                // turns. With tangent (1, 0) and chord (10, 10) it is 1·10 − 0·10 = 10, so the
                // flag is true; with chord (10, −10) it is false.
                const double d = std::min({distToArc(p, span->start, span->end, (t.x * chord.y - t.y * chord.x) > 0,
                                                     span->radius),
                                           distToSegment(p, s->start(), span->start),
                                           distToSegment(p, span->end, s->end())});
                if (d < 0.1)
                    contribute(s->lineId());
                continue;
            }
        }
        if (distToSegment(p, s->start(), s->end()) < 0.1)
            contribute(s->lineId());
    }
    // Control or meta held during the press leaves the new station without a generated title.
    const bool noTitle = e.control || e.meta;
    executeCommand(CommandKind::addStation, [&] {
        auto station = std::make_shared<StationData>();
        station->position = p;
        station->name = map.nextDefaultStationName();
        if (!noTitle) {
            std::vector<std::string> titles;
            titles.reserve(map.stations.size());
            for (const StationDataPtr& s : map.stations)
                titles.push_back(s->title);
            station->title = generateUniqueRandomStationName(titles);
        }
        station->titleFollowsName = false;
        station->lineIds = lineIds;
        station->labelAngle = 90;
        station->labelRotation = 0;
        station->labelAnchor = {0.0, 0.5};
        // lineIds holds distinct ids, so two segments of one line meeting here still make a normal
        // station; it takes two different lines to make an interchange.
        station->stationState = lineIds.size() >= 2 ? StationState::interchange : StationState::normal;
        map.addStation(station, document_.selection);
    });
    changed();
}

// ---- Delete tool

void MapCanvasState::deleteToolPress(const CanvasPointerEvent& e)
{
    // A hovered station takes precedence over a hovered segment, so one press removes at most one
    // of them. Both indices are checked against the current lists before use, and a press on
    // neither leaves the document alone.
    MapDataProvider& map = document_.map;
    const HoverResult hover = hoverIndex().hoverAt({MapTool::delete_, zoom_, pan_, e.local, true});
    if (hover.stationIndex && static_cast<std::size_t>(*hover.stationIndex) < map.stations.size()) {
        const auto index = static_cast<std::int64_t>(*hover.stationIndex);
        executeCommand(CommandKind::deleteObjects,
                       [&] { map.deleteStation(index, document_.geometry, document_.selection); });
    } else if (hover.segmentIndex && static_cast<std::size_t>(*hover.segmentIndex) < map.segments.size()) {
        const auto index = static_cast<std::int64_t>(*hover.segmentIndex);
        executeCommand(CommandKind::deleteObjects, [&] { map.deleteSegmentAt(index, document_.geometry); });
    }
    changed();
}

// ---- Bevel tool

void MapCanvasState::bevelToolPress(const CanvasPointerEvent& e)
{
    // Starts a bevel drag at radius 0 if a corner is found under the pointer. The document is not
    // touched until finishBevel; until then bevelPreviewPlan shows the result.
    const MapDataProvider& map = document_.map;
    const auto target = findBevelTarget(map.segmentLookup(), map.stations, worldOf(e.local));
    if (!target)
        return;
    gestures_.bevelTarget = target;
    gestures_.bevelRadius = 0;
    hoverPosition = e.local;
    changed();
}

// Ends the bevel drag and commits it. A bevel target must be set, since it is dereferenced
// unchecked. Target and radius are copied out first, so the gesture is cleared and the preview
// gone before the command runs, and also when the radius is too small to commit.
void MapCanvasState::finishBevel()
{
    const BevelTarget target = *gestures_.bevelTarget;
    const double radius = gestures_.bevelRadius;
    gestures_.bevelTarget.reset();
    gestures_.bevelRadius = 0;
    changed();
    if (radius < kMinBevelRadius)
        return;
    bool applied = false;
    executeCommand(CommandKind::bevelCorner, [&] {
        applied = document_.map.applyBevel(target, document_.geometry, document_.selection, radius);
    });
    // Only a bevel that was really applied becomes the last operation, tied to the command just
    // recorded.
    if (applied)
        setLastOperator(
            std::make_shared<BevelLastOperator>(target, document_, radius, document_.engine.latestOwnCommandId()));
}

std::optional<BevelPlan> MapCanvasState::bevelPreviewPlan() const
{
    if (!gestures_.bevelTarget)
        return std::nullopt;
    return planBevel(document_.map.segments, *gestures_.bevelTarget, gestures_.bevelRadius);
}

// ---- Nudge

namespace {

// Tells whether a nudge may extend the previous group move: it must come at most 700 ms after the
// last one, and the selection must still be what that move left behind.
bool nudgeContinuesBurst(const GroupMoveLastOperator& op, const SelectionProvider& selection,
                         std::optional<std::int64_t> last, std::int64_t now)
{
    if (!last || now - *last >= 701)
        return false;
    if (!op.segmentIds().sameMembers(selection.selectedSegmentIds())
        || !op.stationIds().sameMembers(selection.selectedStationIds())
        || !op.canvasObjectIds().sameMembers(selection.selectedImageIds()))
        return false;
    // Node ids carry the node's position, so moving a node renames it. The move's original ids are
    // therefore shifted by its total delta before they are compared with the current selection.
    return shiftedNodeIds(op.nodeIds(), op.delta()).sameMembers(selection.selectedNodeIds());
}

} // namespace

// Moves the selection by one key step. Steps in quick succession are folded into one move by
// applying the last operator again with the summed delta: after a step of (10, 0), another gives
// dx 20 instead of a second command.
void MapCanvasState::nudgeSelection(Point delta)
{
    if (!document_.engine.acceptsEdits())
        return;
    SelectionProvider& selection = document_.selection;
    if (selection.selectedStationIds().empty() && selection.selectedSegmentIds().empty()
        && selection.selectedNodeIds().empty() && selection.selectedImageIds().empty())
        return;
    const std::int64_t now = clock->monotonicMillis();
    if (lastOperator) {
        if (auto* op = dynamic_cast<GroupMoveLastOperator*>(lastOperator->current().get());
            op && nudgeContinuesBurst(*op, selection, gestures_.lastNudgeMillis, now)) {
            const Point sum = op->delta() + delta;
            lastOperator->apply(json::Value::object({{"dx", json::Value(sum.x)}, {"dy", json::Value(sum.y)}}));
            // If the operator did not survive being applied again, the code falls through and
            // makes this step a fresh move.
            if (lastOperator->current()) {
                gestures_.lastNudgeMillis = now;
                return;
            }
        }
    }
    // Copies, because the command below replaces the selection while the operator still needs the
    // ids from before the move.
    const IdSet segments = selection.selectedSegmentIds();
    const IdSet stations = selection.selectedStationIds();
    const IdSet nodes = selection.selectedNodeIds();
    const IdSet images = selection.selectedImageIds();
    bool moved = false;
    document_.engine.executeKind(CommandKind::moveNodes, [&] {
        moved = document_.map.translateSelectedObjects(delta, document_.geometry, images, nodes, segments, stations);
        // The selected node ids name the old positions, so the selection is rewritten with the
        // shifted ids; the other kinds keep theirs.
        if (moved && !nodes.empty())
            selection.setMultiSelection(shiftedNodeIds(nodes, delta), segments, stations, images);
    });
    if (!moved)
        return;
    setLastOperator(std::make_shared<GroupMoveLastOperator>(segments, stations, nodes, images, document_, delta,
                                                            document_.engine.latestOwnCommandId()));
    gestures_.lastNudgeMillis = now;
}

} // namespace vel
