#pragma once

// The canvas's re-runnable last operators: a move of the selection, the move of one canvas object and the
// fillet of one corner. A re-run undoes the operator's own latest command and runs the edit again with the
// new values, so the history keeps one step per operation.

#include "core/id_set.h"
#include "core/point.h"
#include "history/editor_document.h"
#include "models/functions/bevel.h"
#include "provider/last_operator_state.h"

#include <optional>
#include <string>

namespace vel {

// (dx, dy) from values holding two numbers "dx" and "dy"; nothing otherwise.
std::optional<Point> _parseDelta(const json::Value& values);
// {"dx": x, "dy": y} with both as doubles.
json::Value deltaJson(Point delta);
// "node_" + (x + dx) + "_" + (y + dy) for every id that names a node; others are left out.
IdSet shiftedNodeIds(const IdSet& nodeIds, Point delta);

class GroupMoveLastOperator : public LastOperator {
public:
    // `recorded`: the command the move recorded (the engine's newest own command after it).
    GroupMoveLastOperator(IdSet segmentIds, IdSet stationIds, IdSet nodeIds, IdSet canvasObjectIds,
                          EditorDocument& document, Point delta, std::optional<std::string> recorded);

    std::string title() const override { return "Move"; }
    std::vector<ParamField> schema() const override;
    json::Value values() const override;
    bool reapply(const json::Value& values) override;

    Point delta() const { return delta_; }
    const IdSet& segmentIds() const { return segmentIds_; }
    const IdSet& stationIds() const { return stationIds_; }
    const IdSet& nodeIds() const { return nodeIds_; }
    const IdSet& canvasObjectIds() const { return canvasObjectIds_; }

private:
    IdSet segmentIds_, stationIds_, nodeIds_, canvasObjectIds_;
    EditorDocument& document_;
    Point delta_;
    std::optional<std::string> recorded_;
};

class CanvasObjectMoveLastOperator : public LastOperator {
public:
    CanvasObjectMoveLastOperator(std::string objectId, Point startPosition, EditorDocument& document, Point delta,
                                 std::optional<std::string> recorded);

    std::string title() const override { return "Move"; }
    std::vector<ParamField> schema() const override;
    json::Value values() const override;
    bool reapply(const json::Value& values) override;

    Point delta() const { return delta_; }

private:
    std::string objectId_;
    Point startPosition_;
    EditorDocument& document_;
    Point delta_;
    std::optional<std::string> recorded_;
};

class BevelLastOperator : public LastOperator {
public:
    BevelLastOperator(BevelTarget target, EditorDocument& document, double radius, std::optional<std::string> recorded);

    std::string title() const override { return "Bevel"; }
    std::vector<ParamField> schema() const override;
    json::Value values() const override;
    bool reapply(const json::Value& values) override;

    double radius() const { return radius_; }

private:
    BevelTarget target_;
    EditorDocument& document_;
    double radius_;
    std::optional<std::string> recorded_;
};

} // namespace vel
