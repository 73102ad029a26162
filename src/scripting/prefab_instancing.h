#pragma once

// The content of a scripted prefab's instance: the script runs once to declare its parameters, again with
// the instance's stored values that still fit them, and the objects of the last run become boxes and text
// labels placed relative to the instance.

#include "core/point.h"
#include "json/value.h"
#include "scripting/prefab_generator.h"
#include "scripting/prefab_script_runner.h"

#include <string>
#include <vector>

namespace vel {

// Never throws: every failure is an outcome with no objects and a message.
PrefabGenerationOutcome generatePrefabInstance(PrefabScriptRunner& runner, const Point& position,
    const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& lines,
    const json::Value& storedValues, const std::string& source, SizeF size, double anchorX, double anchorY);

// The stored values of declared parameters that fit their kind, as a run takes them. A value that does
// not fit is left out with a log line (the parameter takes its default); undeclared names are left out.
// Colours are stored as ARGB integers; only the low 32 bits count.
ParamValues coerceStoredValues(const std::vector<ParamField>& params, const json::Value& storedValues);

// A successful run's objects as canvas objects at `position` plus their own offsets; the first object
// that cannot be converted fails the whole outcome (no objects, the run's size and anchors).
PrefabGenerationOutcome convertGeneratedObjects(const LuaRunSuccess& run, const Point& position);

// Runs scripts through a runner and stamps masters with stampPrefabInstance.
class ScriptedPrefabGenerator final : public PrefabGenerator {
public:
    explicit ScriptedPrefabGenerator(PrefabScriptRunner& runner) : runner_(runner) {}

    PrefabGenerationOutcome generatePrefabInstance(const Point& instancePosition,
        const std::vector<CustomFontPtr>& customFonts, const std::vector<MetroLinePtr>& metroLines,
        const json::Value& storedValues, const std::string& luaSource, SizeF size, double anchorX,
        double anchorY) override;

    PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& objects, SizeF size,
        const json::Value& storedValues, double anchorX, double anchorY) override;

private:
    PrefabScriptRunner& runner_;
};

} // namespace vel
