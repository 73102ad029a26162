#pragma once

#include "core/point.h"
#include "json/value.h"
#include "models/segments/base_segment.h"

#include <cstdint>
#include <string>

namespace vel {

// A biarc being drawn (the line tool's preview), with its solved arcs.
struct BiarcData {
    std::string id = "preview";
    std::string name;
    std::int64_t lineId = 0;
    std::int64_t zIndex = 0;
    bool zLevelPadding = false;
    Point p0; // start
    Point t0; // start tangent
    Point pm; // junction
    Point tm; // junction tangent
    Point p1; // end
    Point t1; // end tangent
    Point center0;
    double radius0 = 0.0;
    double startAngle0 = 0.0;
    double span0 = 0.0;
    Point center1;
    double radius1 = 0.0;
    double startAngle1 = 0.0;
    double span1 = 0.0;

    // The preview record of a solved biarc from p0 along t0 to p1 along t1.
    static BiarcData preview(std::int64_t lineId, const Point& p0, const Point& t0, const Point& p1, const Point& t1,
                             const BiarcGeometry& geometry);
    json::Value toJson() const;

    friend bool operator==(const BiarcData&, const BiarcData&) = default;
};

} // namespace vel
