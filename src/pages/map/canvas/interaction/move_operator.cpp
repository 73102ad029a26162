/*
 * Runs a finished move or bevel again when its values are edited. Each reapply reads the new
 * values, returns true at once if they match the current ones, and otherwise passes the edit to
 * rerunOperatorEdit along with the recorded command. The edit starts from the state before the
 * operation, so the values are totals and not increments. A flag set inside the nested lambda
 * reports whether the edit took effect, and the stored delta or radius changes only after that. On
 * false the operator keeps its old value.
 */
#include "pages/map/canvas/interaction/move_operator.h"

#include "core/debug_log.h"
#include "json/format_double.h"
#include "models/functions/canvas_object_geometry.h"
#include "models/functions/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vel {
namespace {

std::string oneDecimal(double v)
{
    char buffer[64];
    // snprintf never writes past the buffer; a huge value is cut to 63 characters.
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

std::vector<ParamField> offsetSchema()
{
    // Neither field has a bound, and the move operators do not clamp the values they receive.
    return {ParamField{"dx", NumberParamType{std::nullopt, std::nullopt, 1}, 0.0, std::string("Offset")},
            ParamField{"dy", NumberParamType{std::nullopt, std::nullopt, 1}, 0.0, std::string("Offset")}};
}

} // namespace

std::optional<Point> _parseDelta(const json::Value& values)
{
    const json::Value* dx = values.find("dx");
    const json::Value* dy = values.find("dy");
    // Rejecting the values here lets reapply return false before the document is touched.
    if (!dx || !dy || !dx->isNumber() || !dy->isNumber())
        return std::nullopt;
    return Point{dx->asDouble(), dy->asDouble()};
}

json::Value deltaJson(Point delta)
{
    return json::Value::object({{"dx", json::Value(delta.x)}, {"dy", json::Value(delta.y)}});
}

IdSet shiftedNodeIds(const IdSet& nodeIds, Point delta)
{
    IdSet::Set out;
    for (const std::string& id : nodeIds) {
        // A node's id is derived from its position, so a moved node needs a new one: the id for
        // (10, 20) shifted by (5, -5) becomes the id for (15, 15).
        if (const auto p = offsetFromNodeId(id))
            out.insert(nodeIdForOffset(*p + delta));
    }
    return IdSet(std::move(out));
}

// ---- Group move

GroupMoveLastOperator::GroupMoveLastOperator(IdSet segmentIds, IdSet stationIds, IdSet nodeIds,
                                             IdSet canvasObjectIds, EditorDocument& document, Point delta,
                                             std::optional<std::string> recorded)
    : segmentIds_(std::move(segmentIds)), stationIds_(std::move(stationIds)), nodeIds_(std::move(nodeIds)),
      canvasObjectIds_(std::move(canvasObjectIds)), document_(document), delta_(delta), recorded_(std::move(recorded))
{
}

std::vector<ParamField> GroupMoveLastOperator::schema() const { return offsetSchema(); }

json::Value GroupMoveLastOperator::values() const { return deltaJson(delta_); }

bool GroupMoveLastOperator::reapply(const json::Value& values)
{
    const auto parsed = _parseDelta(values);
    if (!parsed)
        return false;
    const Point d = *parsed;
    // An unchanged delta must not reach the engine, or the history would be undone and rewritten
    // for nothing.
    if (d == delta_)
        return true;
    const bool zero = d.x == 0 && d.y == 0;
    bool moved = false;
    const bool rerun = rerunOperatorEdit(document_.engine, recorded_, [&] {
        // At zero the undo alone puts the objects back, so no new command is recorded. The
        // operator then has no edit left to stand for, and reapply returns false below although
        // the scene did change.
        if (zero)
            return;
        document_.engine.executeKind(
            CommandKind::moveNodes,
            [&] {
                // The offset counts from the original place: after a move by 10, entering 30 ends
                // at 30, not 40. This needs the undo to have run first, and nodeIds_ to name the
                // nodes where they stood before the move.
                moved = document_.map.translateSelectedObjects(d, document_.geometry, canvasObjectIds_, nodeIds_,
                                                              segmentIds_, stationIds_);
            },
            {std::nullopt, json::Value::object({{"delta", deltaJson(d)}})});
    });
    if (!rerun || zero)
        return false;
    if (!moved) {
        debugLog("[move] couldnt re-run at delta Offset(" + oneDecimal(d.x) + ", " + oneDecimal(d.y)
                 + ") — the scene moved under the panel, dropping it");
        return false;
    }
    // The selection would otherwise keep ids of nodes that have moved away. nodeIds_ itself stays
    // as it was, since the next run starts from the original positions again; that is why the full
    // d is added.
    if (!nodeIds_.empty())
        document_.selection.setMultiSelection(shiftedNodeIds(nodeIds_, d), segmentIds_, stationIds_, canvasObjectIds_);
    delta_ = d;
    return true;
}

// ---- Canvas object move

CanvasObjectMoveLastOperator::CanvasObjectMoveLastOperator(std::string objectId, Point startPosition,
                                                           EditorDocument& document, Point delta,
                                                           std::optional<std::string> recorded)
    : objectId_(std::move(objectId)), startPosition_(startPosition), document_(document), delta_(delta),
      recorded_(std::move(recorded))
{
}

std::vector<ParamField> CanvasObjectMoveLastOperator::schema() const { return offsetSchema(); }

json::Value CanvasObjectMoveLastOperator::values() const { return deltaJson(delta_); }

bool CanvasObjectMoveLastOperator::reapply(const json::Value& values)
{
    const auto parsed = _parseDelta(values);
    if (!parsed)
        return false;
    const Point d = *parsed;
    if (d == delta_)
        return true;
    const bool zero = d.x == 0 && d.y == 0;
    bool applied = false;
    const bool rerun = rerunOperatorEdit(document_.engine, recorded_, [&] {
        if (zero)
            return;
        document_.engine.executeKind(CommandKind::updateCanvasObject, [&] {
            MapDataProvider& map = document_.map;
            // The object is looked up by id on each run because its index may have changed since
            // the last one. If it is gone, applied stays false.
            for (std::size_t i = 0; i < map.canvasObjects.size(); ++i) {
                const CanvasObjectPtr& object = map.canvasObjects[i];
                if (object->id != objectId_)
                    continue;
                if (object->kind() == CanvasObjectKind::prefabInstance) {
                    // The new position is built from startPosition_, so it does not depend on
                    // where the object stands now. Regeneration comes second so that it works from
                    // the moved instance.
                    map.movePrefabInstance(objectId_, startPosition_ + d);
                    map.regeneratePrefabInstance(objectId_);
                } else {
                    CanvasObjectTransformChanges changes;
                    // Position is the one field filled in; the other changes keep their defaults.
                    changes.position = startPosition_ + d;
                    map.updateCanvasObjectAt(static_cast<std::int64_t>(i), withCanvasObjectTransform(*object, changes));
                }
                applied = true;
                // Leaving at once matters, as object refers to an element of the list that was
                // just edited.
                return;
            }
        });
    });
    if (!rerun || zero)
        return false;
    if (!applied) {
        debugLog("[move] couldnt re-run canvas object " + objectId_ + " at delta Offset(" + oneDecimal(d.x) + ", "
                 + oneDecimal(d.y) + ") — the scene moved under the panel, dropping it");
        return false;
    }
    delta_ = d;
    return true;
}

// ---- Bevel

BevelLastOperator::BevelLastOperator(BevelTarget target, EditorDocument& document, double radius,
                                     std::optional<std::string> recorded)
    : target_(target), document_(document), radius_(radius), recorded_(std::move(recorded))
{
}

std::vector<ParamField> BevelLastOperator::schema() const
{
    return {ParamField{"radius", NumberParamType{10.0, target_.maxRadius, 1}, 0.0, std::nullopt}};
}

json::Value BevelLastOperator::values() const { return json::Value::object({{"radius", json::Value(radius_)}}); }

bool BevelLastOperator::reapply(const json::Value& values)
{
    const json::Value* v = values.find("radius");
    if (!v || !v->isNumber())
        return false;
    // The inner max keeps the upper bound from dropping below 10, which std::clamp does not allow.
    // A maxRadius of 40 turns 55 into 40; a maxRadius of 6 makes each input 10.
    const double r = std::clamp(v->asDouble(), 10.0, std::max(10.0, target_.maxRadius));
    // The comparison follows the clamp, so entering 55 when the radius is already at a limit of 40
    // counts as no change.
    if (std::abs(r - radius_) < 1e-9)
        return true;
    bool applied = false;
    const bool rerun = rerunOperatorEdit(document_.engine, recorded_, [&] {
        document_.engine.executeKind(CommandKind::bevelCorner, [&] {
            // target_ is reused unchanged for each run, so it depends on the undo having restored
            // the corner.
            applied = document_.map.applyBevel(target_, document_.geometry, document_.selection, r);
        });
    });
    // There is no zero case as in the moves, because the radius is at least 10.
    if (!rerun)
        return false;
    if (!applied) {
        debugLog("[bevel] couldnt re-run at radius " + json::formatDouble(r)
                 + " — the scene moved under the panel, dropping it");
        return false;
    }
    radius_ = r;
    return true;
}

} // namespace vel
