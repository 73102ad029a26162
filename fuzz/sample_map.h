#pragma once

// A small map with a piece of everything a paste or a save moves around: straight, arc and biarc
// segments on two lines, stations, a canvas object, a collection, corner and stub state.

#include "storage/map_serialisation.h"

namespace vel::fuzz {

MapDocumentParts sampleMap();
// The sample map as the map file writer writes it (plain JSON text).
const std::string& sampleMapText();

} // namespace vel::fuzz
