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

// small: 50 stations; large: 2,000 stations / 5,000 segments / 20 lines; huge: 10,000 / 25,000.
MapShape shapeOf(MapSize size);
const char* nameOf(MapSize size);

// A deterministic map document (the "document" object of a map file): lines walking the grid with
// straight segments and quarter arcs, stations on their nodes, a few canvas objects.
json::Value generateMapDocument(MapSize size, unsigned seed = 1);
// The same document inside a map file envelope.
json::Value generateMapEnvelope(MapSize size, unsigned seed = 1);

} // namespace vel::bench
