#include "models/functions/geometry.h"

#include "json/format_double.h"

namespace vel {

std::string nodeIdForOffset(const Point& point)
{
    std::string id = "node_";
    json::appendDouble(id, point.x);
    id += '_';
    json::appendDouble(id, point.y);
    return id;
}

} // namespace vel
