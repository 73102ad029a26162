/*
 * Serves as the generator when no script engine is at hand. A request to run a script returns an
 * error outcome that keeps the caller's size and anchors, while stamping a master works in full.
 * One shared object without state answers every call.
 */
#include "scripting/prefab_generator.h"

#include "scripting/prefab_stamping.h"

namespace vel {

namespace {

class BuiltInPrefabGenerator : public PrefabGenerator {
public:
    PrefabGenerationOutcome generatePrefabInstance(const Point&, const std::vector<CustomFontPtr>&,
        const std::vector<MetroLinePtr>&, const json::Value&, const std::string&, SizeF size, double anchorX,
        double anchorY) override
    {
        PrefabGenerationOutcome outcome;
        outcome.size = size;
        outcome.anchorX = anchorX;
        outcome.anchorY = anchorY;
        outcome.errorMessage = "prefab scripts cannot run: no script engine is available";
        return outcome;
    }

    PrefabGenerationOutcome stampPrefabInstance(const std::vector<CanvasObjectPtr>& objects, SizeF size,
        const json::Value& storedValues, double anchorX, double anchorY) override
    {
        // The vel:: is needed: without it the name would find this member, which would call itself
        // without end.
        return vel::stampPrefabInstance(objects, size, storedValues, anchorX, anchorY);
    }
};

} // namespace

PrefabGenerator& builtInPrefabGenerator()
{
    static BuiltInPrefabGenerator generator;
    return generator;
}

} // namespace vel
