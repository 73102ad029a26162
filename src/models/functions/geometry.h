#pragma once

#include "utils/point.h"

#include <string>

namespace vel {

// "node_" + x + "_" + y, each coordinate as formatDouble writes it; moving a node changes its id.
std::string nodeIdForOffset(const Point& point);

} // namespace vel
