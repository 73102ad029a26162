#pragma once

#include "core/point.h"
#include "json/value.h"
#include "models/canvas_objects/canvas_object_data.h"
#include "models/fonts/custom_font_data.h"
#include "models/metro_line.h"
#include "scripting/prefab_generation_outcome.h"

#include <string>
#include <vector>

namespace vel {

// Produces the content of prefab instances: by running a prefab's script, or by stamping its master.
// Never throws; failures come back as an outcome with an error message.
class PrefabGenerator {
public:
    virtual ~PrefabGenerator() = default;

    virtual PrefabGenerationOutcome generatePrefabInstance(const Point& instancePosition,
        const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& metroLines,
        const json::Value& storedValues, const std::string& luaSource, SizeF size, double anchorX, double anchorY) = 0;

    virtual PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& objects, SizeF size,
        const json::Value& storedValues, double anchorX, double anchorY) = 0;
};

// The program's generator: scripts run on the program's runner (programPrefabScriptRunner, the memo over
// the Lua runner that the inspector shares), masters are stamped.
PrefabGenerator& programPrefabGenerator();

} // namespace vel
