#pragma once

#include "json/value.h"

#include <cstddef>

namespace vel::bench {

enum class MapSize { Small, Large, Huge };

struct MapShape {
    std::size_t lines;
    std::size_t segments;
    std::size_t stations;
};

// small: 50 stations; large: 2,000 stations / 5,000 segments / 20 lines; huge: 10,000 / 25,000 / 60 lines.
MapShape shapeOf(MapSize size);
const char* nameOf(MapSize size);

// A deterministic map document (the "document" object of a map file) drawn as people draw maps: lines
// walking the grid in straight runs with 45-degree turns, some corners rounded by fillet arcs, quarter
// arcs and S-shaped biarcs, z levels 0 to 3 with short flyovers, lines branching off others, stations on
// their nodes, text labels, framed boxes and a reference image.
json::Value generateMapDocument(MapSize size, unsigned seed = 1);
// The same document inside a map file envelope.
json::Value generateMapEnvelope(MapSize size, unsigned seed = 1);

} // namespace vel::bench
