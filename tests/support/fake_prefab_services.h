#pragma once

// Stand-ins for the script engine: a script runner that declares a given schema (or fails) and a prefab
// generator whose scripts make a few boxes; both count their runs.

#include "models/canvas_objects/decorated_box_object_data.h"
#include "scripting/prefab_generator.h"
#include "scripting/prefab_script_runner.h"
#include "scripting/prefab_stamping.h"

#include <optional>
#include <string>
#include <vector>

namespace vel::test {

class FakePrefabScriptRunner : public PrefabScriptRunner {
public:
    LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>&, const std::vector<MetroLinePtr>&, SizeF size,
        const std::string& source, double anchorX, double anchorY, const ParamValues&) override
    {
        ++runs;
        sources.push_back(source);
        if (failure)
            return LuaRunFailure{*failure};
        LuaRunSuccess success;
        success.params = params;
        success.size = size;
        success.anchorX = anchorX;
        success.anchorY = anchorY;
        return success;
    }

    std::vector<ParamField> params;
    std::optional<std::string> failure;
    int runs = 0;
    std::vector<std::string> sources;
};

// A script makes `children` boxes of 10 × 10 at the instance's position, at z 0, 1, …; stamping is the
// program's own.
class FakePrefabGenerator : public PrefabGenerator {
public:
    PrefabGenerationOutcome generatePrefabInstance(const Point& position, const std::vector<CustomFontPtr>&,
        const std::vector<MetroLinePtr>&, const json::Value& values, const std::string&, SizeF size, double anchorX,
        double anchorY) override
    {
        ++generated;
        lastValues = values;
        PrefabGenerationOutcome outcome;
        outcome.size = size;
        outcome.anchorX = anchorX;
        outcome.anchorY = anchorY;
        for (int i = 0; i < children; ++i) {
            auto box = std::make_shared<DecoratedBoxObjectData>();
            box->id = "box_made_" + std::to_string(++made);
            box->position = position;
            box->width = 10;
            box->height = 10;
            box->zIndex = i;
            outcome.objects.push_back(box);
        }
        return outcome;
    }
    PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& objects, SizeF size,
        const json::Value& values, double anchorX, double anchorY) override
    {
        ++stamped;
        return vel::stampPrefabInstance(objects, size, values, anchorX, anchorY);
    }

    int children = 2;
    int generated = 0;
    int stamped = 0;
    int made = 0;
    json::Value lastValues;
};

} // namespace vel::test
