/*
 * Builds the record of a biarc being previewed and turns it into a JSON object. The end points and
 * tangents come from the caller, while the junction and both arcs are copied from the solved
 * geometry, so nothing is computed here.
 */
#include "models/biarc_data.h"

#include "models/json_fields.h"

namespace vel {

// Leaves id, name, zIndex and zLevelPadding at the struct's defaults, so the result carries the id
// "preview" and z-index 0.
BiarcData BiarcData::preview(std::int64_t lineId, const Point& p0, const Point& t0, const Point& p1, const Point& t1,
                             const BiarcGeometry& g)
{
    BiarcData d;
    d.lineId = lineId;
    d.p0 = p0;
    d.t0 = t0;
    d.pm = g.junction;
    d.tm = g.junctionTangent;
    d.p1 = p1;
    d.t1 = t1;
    d.center0 = g.center0;
    d.radius0 = g.radius0;
    d.startAngle0 = g.startAngle0;
    d.span0 = g.span0;
    d.center1 = g.center1;
    d.radius1 = g.radius1;
    d.startAngle1 = g.startAngle1;
    d.span1 = g.span1;
    return d;
}

json::Value BiarcData::toJson() const
{
    // A key added here must differ from the others, because the list is handed over as already
    // unique.
    return json::Value::objectWithUniqueKeys({
        {"id", id},
        {"name", name},
        {"lineId", lineId},
        {"zIndex", zIndex},
        {"zLevelPadding", zLevelPadding},
        {"p0", pointToJson(p0)},
        {"t0", pointToJson(t0)},
        {"pm", pointToJson(pm)},
        {"tm", pointToJson(tm)},
        {"p1", pointToJson(p1)},
        {"t1", pointToJson(t1)},
        {"center0", pointToJson(center0)},
        {"radius0", radius0},
        {"startAngle0", startAngle0},
        {"span0", span0},
        {"center1", pointToJson(center1)},
        {"radius1", radius1},
        {"startAngle1", startAngle1},
        {"span1", span1},
    });
}

} // namespace vel
