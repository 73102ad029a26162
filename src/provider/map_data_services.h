#pragma once

// The services of other subsystems that the document store calls, each behind a small interface so that
// the store stays in the model layer and tests can use fakes. The application installs the real ones once
// with setDefaultMapDataServices; every store created afterwards uses them.

#include "models/fonts/custom_font_data.h"

#include <string>
#include <vector>

namespace vel {

// Hands embedded fonts to the text system (the process-wide custom font registry).
class DocumentFontLoader {
public:
    virtual ~DocumentFontLoader() = default;
    // Starts loading the fonts not yet registered; returns at once.
    virtual void registerAll(const std::vector<CustomFontPtr>& fonts) = 0;
};

// Holds decoded glyph images (the process-wide glyph decode cache).
class GlyphImageCache {
public:
    virtual ~GlyphImageCache() = default;
    // Drops the decoded images of every glyph whose id is not given.
    virtual void evictExcept(const std::vector<std::string>& glyphIds) = 0;
};

// Holds decoded reference images by canvas-object id (the process-wide reference image decode cache).
class ReferenceImageCache {
public:
    virtual ~ReferenceImageCache() = default;
    // Drops the decoded images of every canvas object whose id is not given.
    virtual void evictReferenceImagesExcept(const std::vector<std::string>& objectIds) = 0;
};

class PrefabGenerator;
class PrefabScriptRunner;

struct MapDataServices {
    DocumentFontLoader* fonts = nullptr;
    GlyphImageCache* glyphs = nullptr;
    PrefabGenerator* prefabs = nullptr;
    ReferenceImageCache* images = nullptr;
    // Reads a prefab script's declared parameters (the inspector's parameter rows).
    PrefabScriptRunner* scripts = nullptr;
};

// Services given to stores created from now on; an unset service is skipped.
void setDefaultMapDataServices(const MapDataServices& services);
MapDataServices defaultMapDataServices();

} // namespace vel
