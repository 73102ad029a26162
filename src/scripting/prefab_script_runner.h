#pragma once

#include "json/value.h"
#include "models/fonts/custom_font_data.h"
#include "models/metro_line.h"
#include "models/prefab/param_schema.h"
#include "scripting/prefab_generation_outcome.h"

#include <string>
#include <variant>
#include <vector>

namespace vel {

// One object a script created: its kind and its fields (a JSON object) as the script left them.
struct GeneratedCanvasObject {
    std::string kind;
    json::Value fields = json::Value::object({});
    // Fields the script last set to a number no map can save (NaN or an infinity): null in `fields`, and
    // refused rather than taken as missing when the object becomes a canvas object.
    std::vector<std::string> nonFiniteFields;
};

// A finished run: the declared parameters in declaration order, the objects in creation order, and the
// instance's size and anchors as the script left them.
struct LuaRunSuccess {
    std::vector<ParamField> params;
    std::vector<GeneratedCanvasObject> objects;
    SizeF size;
    double anchorX = 0.5;
    double anchorY = 0.5;
};

struct LuaRunFailure {
    std::string message;
};

using LuaRunResult = std::variant<LuaRunSuccess, LuaRunFailure>;

// Runs a prefab's script once, synchronously, in a fresh interpreter. Never throws: every failure is a
// LuaRunFailure.
class PrefabScriptRunner {
public:
    virtual ~PrefabScriptRunner() = default;

    // paramValues: stored values by parameter name that stand in for the declared defaults.
    virtual LuaRunResult runPrefabScript(const std::vector<CustomFontPtr>& customFonts,
        const std::vector<MetroLinePtr>& lines, SizeF size, const std::string& source, double anchorX,
        double anchorY, const ParamValues& paramValues = {}) = 0;
};

// Fails every run with "no script engine".
PrefabScriptRunner& builtInPrefabScriptRunner();

} // namespace vel
