#pragma once

// Groups of document fields that the map file, the store, the geometry state and hydrate share.

#include "models/canvas_objects/canvas_object_data.h"
#include "models/collection_data.h"
#include "models/document_containers.h"
#include "models/fonts/custom_font_data.h"
#include "models/glyphs/glyph_data.h"
#include "models/prefab/prefab_data.h"
#include "models/prefab/script_data.h"

#include <vector>

namespace vel {

// The objects of the map and how they are arranged: canvas objects, the scene tree, scripts, prefabs,
// embedded fonts and glyphs.
struct MapSceneParts {
    std::vector<CanvasObjectPtr> canvasObjects;
    std::vector<CollectionPtr> collections;
    ParentMap stationParentOf;
    ParentMap segmentParentOf;
    ParentMap collectionParentOf;
    ParentMap imageParentOf;
    std::vector<ScriptPtr> scripts;
    ParentMap scriptParentOf;
    std::vector<PrefabPtr> prefabs;
    std::vector<CustomFontPtr> customFonts;
    std::vector<GlyphPtr> glyphs;
};

// The part of the geometry state that the map file holds (hidden biarcs are not saved).
struct GeometryDocumentState {
    JunctionZIndexMap arcZIndices;
    StubZIndexMap stubZIndices;
    StringSet hiddenSegmentIds;
    StringSet hiddenStationIds;
    StubKeySet hiddenStubs;
    JunctionKeySet hiddenArcs;
    StringSet hiddenCollectionIds;
    StringSet hiddenImageIds;
    StringSet selectionLockedSegmentIds;
    StringSet selectionLockedStationIds;
    StringSet selectionLockedImageIds;
};

} // namespace vel
